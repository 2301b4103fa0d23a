#include "app/cleanup_strip.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/app_text.h"
#include "app/chrome.h"
#include "app/message_box.h"
#include "app/protected_folders_window.h"
#include "fileops/trash_undo.h"
#include "platform/text.h"

namespace quelvane {
namespace {

// The strip's row: below the list (which ends at y 503), above the group boxes (from y 527),
// right of the summary label.
constexpr int kTop = 504;
constexpr int kHeight = 22;

bool HasGroups(const ResultList& list) {
  for (int row = 0; row < list.RowCount(); ++row) {
    if (list.DupStateAt(row).kind == DupKind::Grouped) return true;
  }
  return false;
}

}  // namespace

std::string FreedSpaceText(uint64_t bytes) {
  return "可释放空间：" + FormatSizeText(bytes);
}

CleanupStrip::CleanupStrip(QWidget* window, QWidget* edit_group, ResultList& list,
                           HashWorkerPool& pool, Dispatcher& dispatcher)
    : QObject(window),
      m_window(window),
      m_list(list),
      m_pool(pool),
      m_dispatcher(dispatcher),
      m_choices(LoadKeptChoices()) {
  auto* caption = Placed(new QLabel(QStringLiteral("保留："), window), QStringLiteral("保留"),
                         QRect(494, kTop, 40, kHeight));
  caption->setFont(UiFont());
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_rule = Placed(new QComboBox(window), QStringLiteral("保留规则"), QRect(536, kTop, 112, kHeight));
  m_rule->setFont(UiFont());
  for (KeepRule rule : AllKeepRules())
    m_rule->addItem(ShowText(KeepRuleCaption(rule)), static_cast<int>(rule));
  m_rule->setCurrentIndex(m_rule->findData(static_cast<int>(m_choices.rule)));
  m_rule->setToolTip(QStringLiteral("一键删除重复文件和按规则勾选时，每组重复文件保留哪一个"));
  auto* tick = Placed(new QPushButton(ShowText(kTickByRuleButton), window),
                      ShowText(kTickByRuleButton), QRect(655, kTop, 84, kHeight));
  tick->setToolTip(QStringLiteral("勾选每组中规则不保留的文件，取消其余勾选"));
  auto* protect = Placed(new QPushButton(ShowText(kProtectButton), window),
                         ShowText(kProtectButton), QRect(745, kTop, 76, kHeight));
  protect->setToolTip(QStringLiteral("受保护文件夹中的文件不会被删除或移动"));
  for (QPushButton* button : {tick, protect}) {
    button->setFont(UiFont());
    button->setCursor(Qt::PointingHandCursor);
  }
  m_freed = Placed(new QLabel(window), QStringLiteral("可释放空间"), QRect(829, kTop, 180, kHeight));
  m_freed->setFont(UiFont());
  m_undo = Placed(new QPushButton(ShowText(kUndoTrashButton), window), ShowText(kUndoTrashButton),
                  QRect(1033, kTop, 108, kHeight));
  m_undo->setFont(UiFont());
  m_undo->setCursor(Qt::PointingHandCursor);
  m_undo->setToolTip(QStringLiteral("把上次移到回收站的文件放回原处"));
  m_undo->setEnabled(false);
  m_stop = Placed(new QPushButton(ShowText(kStopSearchButton), window),
                  ShowText(kStopSearchButton), QRect(1033, kTop, 108, kHeight));
  m_stop->setFont(UiFont());
  m_stop->setCursor(Qt::PointingHandCursor);
  m_stop->setToolTip(QStringLiteral("停止查找并保留已找到的结果（Esc）"));
  m_stop->hide();
  connect(m_stop, &QPushButton::clicked, this, [this] { emit StopRequested(); });
  // The free place of "编辑：", under "一键删除重复文件".
  m_mode = Placed(new QComboBox(edit_group), QStringLiteral("删除方式"), QRect(248, 64, 115, 26));
  m_mode->setFont(UiFont());
  for (RemovalMode mode : AllRemovalModes())
    m_mode->addItem(ShowText(RemovalModeCaption(mode)), static_cast<int>(mode));
  m_mode->setCurrentIndex(m_mode->findData(static_cast<int>(m_choices.mode)));
  m_mode->setToolTip(
      QStringLiteral("删除命令如何处理文件；硬链接替换和共享数据块只用于一键删除重复文件"));
  connect(m_rule, &QComboBox::activated, this, [this](int index) {
    SetRule(static_cast<KeepRule>(m_rule->itemData(index).toInt()));
  });
  connect(m_mode, &QComboBox::activated, this, [this](int index) {
    SetMode(static_cast<RemovalMode>(m_mode->itemData(index).toInt()));
  });
  connect(m_undo, &QPushButton::clicked, this, [this] { emit UndoRequested(); });
  // Once the window's workers run: the record is read on one of them.
  QTimer::singleShot(0, this, [this] { RefreshUndo(); });
  connect(tick, &QPushButton::clicked, this, [this] { TickByRule(); });
  connect(protect, &QPushButton::clicked, this, [this] { EditProtectedFolders(); });
}

void CleanupStrip::SetRule(KeepRule rule) {
  m_rule->setCurrentIndex(m_rule->findData(static_cast<int>(rule)));
  if (m_choices.rule == rule) return;
  m_choices.rule = rule;
  Keep();
  Refresh();
}

void CleanupStrip::SetMode(RemovalMode mode) {
  m_mode->setCurrentIndex(m_mode->findData(static_cast<int>(mode)));
  if (m_choices.mode == mode) return;
  m_choices.mode = mode;
  Keep();
}

void CleanupStrip::SetSearching(bool searching) {
  m_stop->setVisible(searching);
  m_undo->setVisible(!searching);
}

void CleanupStrip::Hold(bool held) {
  m_held = held;
  m_undo->setEnabled(!held && m_pending_undo > 0);
}

void CleanupStrip::RefreshUndo() {
  auto apply = [this, window = QPointer<QWidget>(m_window)](int pending) {
    if (!window) return;
    m_pending_undo = pending;
    m_undo->setEnabled(!m_held && pending > 0);
    emit UndoChecked();
  };
  // The record lives on the disk: a worker reads it.
  auto work = [apply, &dispatcher = m_dispatcher] {
    const int pending = PendingUndo();
    dispatcher.Post([apply, pending] { apply(pending); });
  };
  if (!m_pool.Post(work)) work();
}

void CleanupStrip::Keep() {
  const Failure saved = SaveKeptChoices(m_choices);
  if (!saved.ok()) {
    ShowMessageBox(m_window, kMsgInfo, "无法保存设置：" + FailureText(saved), kDefaultCaption);
  }
}

void CleanupStrip::EditProtectedFolders() {
  ProtectedFoldersWindow editor(m_choices.protected_folders, m_window);
  if (editor.exec() != QDialog::Accepted || editor.Folders() == m_choices.protected_folders)
    return;
  m_choices.protected_folders = editor.Folders();
  Keep();
  Refresh();
}

void CleanupStrip::Clear() {
  ++*m_generation;
  m_freed->clear();
}

void CleanupStrip::Refresh() {
  Plan(false);
}

void CleanupStrip::TickByRule() {
  Plan(true);
}

void CleanupStrip::Plan(bool tick) {
  const uint64_t generation = ++*m_generation;
  // The rows are taken in a turn of the event loop of their own: a find asks for a plan in the
  // turn that has just grouped a million rows.
  QTimer::singleShot(0, this, [this, tick, generation] {
    if (*m_generation == generation) StartPlan(tick, generation);
  });
}

void CleanupStrip::StartPlan(bool tick, uint64_t generation) {
  // Without a group there is nothing to free: the rows are not looked at further for a worker
  // to find that out (a find without duplicates may list a million of them).
  if (!tick && !HasGroups(m_list)) {
    m_freed->clear();
    emit Planned();
    return;
  }
  // What the plan reads of the rows (order, files, states, texts set by hand), not a copy of
  // them; the worker makes a list of it.
  auto outline = std::make_shared<RowsOutline>(m_list.Outline(RowsOutline::kStates));
  auto apply = [this, tick, generation, alive = std::weak_ptr<uint64_t>(m_generation),
                window = QPointer<QWidget>(m_window)](KeepPlan plan, uint64_t freed) {
    auto current = alive.lock();
    if (!window || !current || *current != generation) return;
    if (tick) quelvane::TickByRule(m_list, plan);
    // Without a duplicate group there is nothing to free and nothing to say.
    const bool grouped = plan.kept + plan.removable > 0;
    m_freed->setText(grouped ? ShowText(FreedSpaceText(freed)) : QString());
    emit Planned();
  };
  auto work = [outline, choices = m_choices, apply, &dispatcher = m_dispatcher] {
    const ResultList rows = ResultList::FromOutline(std::move(*outline));
    KeepPlan plan = PlanKeep(rows, choices.rule, ProtectedFolders(choices.protected_folders));
    const uint64_t freed = FreedBytes(rows, plan);
    dispatcher.Post([apply, plan = std::move(plan), freed]() mutable {
      apply(std::move(plan), freed);
    });
  };
  if (!m_pool.Post(work)) work();
}

}  // namespace quelvane
