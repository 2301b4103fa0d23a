# Per-file switches for g++ 12 false positives inside standard-library code.
# Each entry names one file and one warning, with the reason beside it.

# std::regex's automaton (bits/regex_automaton.h) trips g++ 12's -Wmaybe-uninitialized on a
# std::function member it moves from a freshly built state, at -O1 (the sanitizer build).
set_source_files_properties(tests/integration/export_workbook_test.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)

# At -O3 (the Release build) g++ 12 inlines `"text" + std::string&&` down to basic_string's
# _M_replace and then claims its memcpy (bits/char_traits.h) "may overlap up to
# 9223372036854775813 bytes" (-Wrestrict), a known false positive of Debian 12's g++ 12.2: the
# strings involved are distinct objects. These files each build such a string.
set(QUELVANE_RESTRICT_FALSE_POSITIVES
  src/platform/atomic_file.cpp
  tests/cli/cli_find_test.cpp
  tests/integration/dupes_digest_cache_test.cpp
  tests/gui/desktop_services_test.cpp
  tests/gui/export_dialog_test.cpp
  tests/gui/main_window_test.cpp
  tests/threaded/find_command_test.cpp
  tests/threaded/find_with_duplicates_test.cpp
  tests/threaded/search_walk_test.cpp
  tests/unit/result_list_test.cpp)
set_source_files_properties(${QUELVANE_RESTRICT_FALSE_POSITIVES}
  PROPERTIES COMPILE_OPTIONS -Wno-restrict)

# The same -Wrestrict false positive in the command-line tool, whose target lives in src/cli:
# set once that directory has been read (it is left out of the ThreadSanitizer build).
function(quelvane_cli_warnings)
  if(TARGET quelvane-cli)
    set_source_files_properties(src/cli/cli_view.cpp TARGET_DIRECTORY quelvane-cli
      PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quelvane_cli_warnings)
