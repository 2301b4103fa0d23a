#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dupes/md5_hasher.h"
#include "dupes/md5_multi.h"

namespace quelvane {
namespace {

// One table of messages: RFC 1321's test suite, the lengths around the padding's edges and
// seeded random bytes of random lengths up to 1 MiB. Each carries OpenSSL's digest.
struct Message {
  std::string bytes;
  std::string digest;
};

const std::vector<Message>& Table() {
  static const std::vector<Message> table = [] {
    std::vector<std::string> texts = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
    };
    std::mt19937_64 random(20261212);
    auto bytes = [&](size_t length) {
      std::string s(length, '\0');
      for (char& ch : s)
        ch = static_cast<char>(random() & 0xFF);
      return s;
    };
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 131072}) {
      texts.push_back(bytes(length));
    }
    std::uniform_int_distribution<size_t> any_length(0, size_t{1} << 20);
    for (int i = 0; i < 6; ++i)
      texts.push_back(bytes(any_length(random)));
    texts.push_back(bytes(size_t{1} << 20));
    std::vector<Message> out;
    for (std::string& text : texts) {
      std::string digest = Md5Hasher::DigestOf(text);
      out.push_back({std::move(text), std::move(digest)});
    }
    return out;
  }();
  return table;
}

std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(DupesMd5Multi, RfcDigestsFromThePortableKernel) {
  // The table's first entries are RFC 1321's own; OpenSSL agrees with the RFC's digests.
  EXPECT_EQ(Table()[2].digest, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Table()[6].digest, "57edf4a22be3c955ac49da2e2107b67a");
  // "abc" padded by hand into one block: 0x80, zeros, 24 bits as the length.
  std::array<std::byte, 64> block{};
  std::memcpy(block.data(), "abc", 3);
  block[3] = std::byte{0x80};
  block[56] = std::byte{24};
  Md5Stream fresh;
  std::array<uint32_t, 4> state = fresh.state;
  Md5CompressBlocks(state, block.data(), 1);
  Md5Digest digest;
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k)
      digest[4 * r + k] = static_cast<uint8_t>(state[r] >> (8 * k));
  }
  EXPECT_EQ(DigestToText(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DupesMd5Multi, ForcingTheIsaAndLaneCounts) {
  EXPECT_TRUE(CpuRuns(Md5Isa::Scalar));
  EXPECT_EQ(LaneCount(Md5Isa::Scalar), 1);
  EXPECT_EQ(LaneCount(Md5Isa::Avx2), 8);
  EXPECT_EQ(LaneCount(Md5Isa::Avx512), 16);
  const Md5Isa best = BestMd5Isa();
  EXPECT_TRUE(CpuRuns(best));
  if (CpuRuns(Md5Isa::Avx512)) {
    EXPECT_EQ(best, Md5Isa::Avx512);
  }
  ForceMd5IsaForTests(Md5Isa::Scalar);
  EXPECT_EQ(BestMd5Isa(), Md5Isa::Scalar);
  ForceMd5IsaForTests(std::nullopt);
  EXPECT_EQ(BestMd5Isa(), best);
}

// Every test below runs once per kernel, forced as the default, and is skipped where the CPU
// lacks it.
class DupesMd5MultiIsa : public ::testing::TestWithParam<Md5Isa> {
 protected:
  void SetUp() override {
    if (!CpuRuns(GetParam())) {
      GTEST_SKIP() << "this CPU does not run the " << Md5IsaName(GetParam()) << " kernel";
    }
    ForceMd5IsaForTests(GetParam());
    ASSERT_EQ(BestMd5Isa(), GetParam());
  }
  void TearDown() override { ForceMd5IsaForTests(std::nullopt); }

  int Width() const { return LaneCount(GetParam()); }
};

// count messages from the table, starting at `first` and wrapping, so that the lanes hold
// messages of different lengths.
std::vector<const Message*> Pick(size_t first, size_t count) {
  std::vector<const Message*> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back(&Table()[(first + i) % Table().size()]);
  return out;
}

TEST_P(DupesMd5MultiIsa, WholeMessagesFewerAndMoreThanLanes) {
  const size_t width = static_cast<size_t>(Width());
  std::vector<size_t> counts = {1, width, width + 1, Table().size(), 2 * Table().size() + 3};
  if (width > 1) counts.push_back(width - 1);
  for (size_t count : counts) {
    for (size_t first : {size_t{0}, size_t{5}, size_t{17}}) {
      const std::vector<const Message*> picked = Pick(first, count);
      std::vector<std::span<const std::byte>> messages;
      for (const Message* m : picked)
        messages.push_back(AsBytes(m->bytes));
      std::vector<Md5Digest> digests(count);
      DigestMessages(messages, digests);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(DigestToText(digests[i]), picked[i]->digest)
            << count << " messages from " << first << ", message " << i << " of length "
            << picked[i]->bytes.size();
      }
    }
  }
}

TEST_P(DupesMd5MultiIsa, StreamsFedInUnevenPiecesOverManyCalls) {
  // Each stream takes the piece lengths in turn, starting at its own place, so one call mixes
  // streams in the middle of a block with streams at a block's edge.
  const size_t pieces[] = {1, 63, 64, 65, 131072, 7, 4099, 0};
  const size_t width = static_cast<size_t>(Width());
  for (size_t count : {size_t{1}, width, width + 1, Table().size()}) {
    const std::vector<const Message*> picked = Pick(3, count);
    std::vector<Md5Stream> streams(count);
    std::vector<size_t> fed(count, 0);
    for (size_t round = 0;; ++round) {
      std::vector<Md5Feed> feeds;
      for (size_t i = 0; i < count; ++i) {
        const std::string& bytes = picked[i]->bytes;
        if (fed[i] >= bytes.size()) continue;
        const size_t take =
            std::min(pieces[(i + round) % std::size(pieces)], bytes.size() - fed[i]);
        feeds.push_back({&streams[i], AsBytes(bytes).data() + fed[i], take});
        fed[i] += take;
      }
      if (feeds.empty()) break;
      UpdateStreams(feeds);
    }
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(streams[i].length, picked[i]->bytes.size());
    std::vector<Md5Stream*> pointers;
    for (Md5Stream& s : streams)
      pointers.push_back(&s);
    std::vector<Md5Digest> digests(count);
    FinishStreams(pointers, digests);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(DigestToText(digests[i]), picked[i]->digest)
          << count << " streams, stream " << i << " of length " << picked[i]->bytes.size();
      // Finishing leaves the empty message.
      EXPECT_EQ(streams[i].length, 0u);
    }
    FinishStreams(pointers, digests);
    EXPECT_EQ(DigestToText(digests[0]), "d41d8cd98f00b204e9800998ecf8427e");
  }
}

TEST_P(DupesMd5MultiIsa, EqualPiecesOfManyFilesWithShortLastPieces) {
  // What the duplicate finder does: 128 KiB pieces of many files at once, each file ending in
  // a shorter piece, more files than lanes.
  constexpr size_t kPiece = 128 * 1024;
  const size_t count = 2 * static_cast<size_t>(Width()) + 3;
  std::mt19937_64 random(7);
  std::vector<std::string> files(count);
  for (size_t i = 0; i < count; ++i) {
    files[i].resize(kPiece * (1 + i % 3) + (i * 977) % kPiece);
    for (char& ch : files[i])
      ch = static_cast<char>(random() & 0xFF);
  }
  std::vector<Md5Stream> streams(count);
  for (size_t at = 0;; at += kPiece) {
    std::vector<Md5Feed> feeds;
    for (size_t i = 0; i < count; ++i) {
      if (at >= files[i].size()) continue;
      feeds.push_back(
          {&streams[i], AsBytes(files[i]).data() + at, std::min(kPiece, files[i].size() - at)});
    }
    if (feeds.empty()) break;
    UpdateStreams(feeds);
  }
  std::vector<Md5Stream*> pointers;
  for (Md5Stream& s : streams)
    pointers.push_back(&s);
  std::vector<Md5Digest> digests(count);
  FinishStreams(pointers, digests);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(DigestToText(digests[i]), Md5Hasher::DigestOf(files[i])) << "file " << i;
  }
}

TEST_P(DupesMd5MultiIsa, MessagesAtEveryOffsetFromAWordBoundary) {
  // The same bytes starting 0 .. 63 bytes into their buffers, so every lane reads unaligned;
  // the kernel is passed explicitly here.
  const Message& message = Table()[9];  // 55 bytes
  const std::string repeated = message.bytes + message.bytes + message.bytes;
  const std::string expected = Md5Hasher::DigestOf(repeated);
  std::vector<std::string> copies(64);
  std::vector<std::span<const std::byte>> messages;
  for (size_t offset = 0; offset < 64; ++offset) {
    copies[offset] = std::string(offset, 'x') + repeated;
    messages.push_back(AsBytes(copies[offset]).subspan(offset));
  }
  std::vector<Md5Digest> digests(messages.size());
  ForceMd5IsaForTests(Md5Isa::Scalar);
  DigestMessages(messages, digests, GetParam());
  for (size_t i = 0; i < messages.size(); ++i) {
    ASSERT_EQ(DigestToText(digests[i]), expected) << "offset " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DupesMd5MultiIsa,
                         ::testing::Values(Md5Isa::Scalar, Md5Isa::Avx2, Md5Isa::Avx512),
                         [](const ::testing::TestParamInfo<Md5Isa>& info) {
                           return std::string(Md5IsaName(info.param));
                         });

}  // namespace
}  // namespace quelvane
