/*
 * Builds a frameless help window: a custom title bar with a close picture, an HTML guide in a text
 * browser, and a button that closes the window. A WindowDragger watching the title bar's surfaces
 * moves the window, and paintEvent draws the edge a frameless window lacks. Nothing shown here
 * changes after construction.
 */
#include "app/tutorial_window.h"

#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>

#include "app/app_text.h"
#include "app/chrome.h"
#include "app/pictures.h"

namespace quelvane {
namespace {

// kBorder is the same colour as the guide's h3 headings and key terms, #1f4e79.
const QColor kBackground(243, 245, 248);
const QColor kBorder(31, 78, 121);

// The guide, in the order a first search goes.
const char* const kGuide = R"(
<style>
  h3 { color: #1f4e79; margin-top: 14px; margin-bottom: 4px; }
  p, li { line-height: 140%; }
  .warn { color: #c0392b; font-weight: bold; }
  .key { color: #1f4e79; font-weight: bold; }
</style>

<h3>一、三步完成一次查找</h3>
<ol>
  <li>在主窗口下方“设置目录：”中填写<span class="key">查找目录</span>（要整理的文件夹，
      含全部子文件夹），以及<span class="key">目标目录</span>（剪切、复制的去处）；
      也可以点“浏览”选择，点“打开文件夹”查看。</li>
  <li>点击左上角的<span class="key">筛选设置</span>，选好要找的文件，点“应用并关闭”。</li>
  <li>点击<span class="key">查找文件</span>。找到的文件逐行列出并全部勾选，
      状态栏显示进度，列表下方显示找到的数量。</li>
</ol>

<h3>二、筛选设置</h3>
<ul>
  <li><span class="key">类型筛选（必选）</span>：在“文件类型”中选一类（视频、图片、word 等），
      “文件后缀”会自动填好；也可以自己填写，不带点，多个后缀用半角逗号隔开，
      如 <i>txt,log</i>，不区分大小写。后缀越少，查找越快。</li>
  <li><span class="key">大小筛选（选填）</span>：把“是否筛选”改为“筛选”，再选择
      小于 / 等于 / 大于、填写整数并选择单位（B、KB、MB、GB）。
      大小符合这一条件的文件会被<b>跳过</b>，不列出。例如“大于 100 MB”
      表示不列出超过 100 MB 的文件。</li>
  <li><span class="key">名称筛选（选填）</span>：“包含以下关键词”只列出文件名含有某个关键词的文件；
      “跳过以下关键词”则不列出这些文件。多个关键词用英文逗号隔开。</li>
  <li><span class="key">重复文件筛选（选填）</span>：勾选“显示重复文件”后，查找完成时会接着识别重复文件。</li>
  <li>“初始化参数”把各项恢复为提示文字；“应用并关闭”保存并启用设置；
      点右上角的关闭按钮则不保存本次修改。</li>
  <li>筛选设置在本次运行中一直有效；关闭程序时只记住两个目录，下次启动请重新设置筛选。</li>
</ul>

<h3>三、如何识别重复文件</h3>
<p>程序先比较文件大小：只有字节数完全相同的文件才可能重复，大小独一无二的文件不会被读取。
   然后读取这些文件的全部内容，计算 MD5 值；MD5 相同的文件视为内容相同。
   相同的文件排在一起，整行以<span style="color:#ff0000">红色</span>显示，
   “是否存在重复”一列标为“重复文件第N组”，md5 一列显示它们的 MD5 值；
   没有重复的文件标为“无”。文件多或文件大时需要一些时间，识别在后台进行，
   进度显示在状态栏中。
   程序总是把读过的文件的 MD5 值保存在缓存（~/.cache/quelvane/digests.sqlite3）中，
   再次查找时，没有改动过的文件不再重新读取。</p>

<h3>四、列表</h3>
<ul>
  <li>点击列标题按该列排序；每行前的勾选框决定哪些文件参与剪切、复制和删除，
      “全选”可一次勾选或取消全部。</li>
  <li>双击一行用关联程序打开该文件。</li>
  <li>右键一行弹出菜单：<b>复制本行</b>、<b>复制文件名</b>、<b>复制路径</b>（复制到剪贴板）、
      <b>删除文件</b>、<b>打开所在文件夹</b>（打开文件管理器并选中该文件）。</li>
</ul>

<h3>五、编辑命令</h3>
<ul>
  <li><span class="key">剪切到目标文件夹</span>：把勾选的文件移动到目标目录。
      目标目录中已有同名文件时，新文件的名称会在扩展名前加上“（有重名的——Quelvane）”，
      不会覆盖原有文件。</li>
  <li><span class="key">复制到目标文件夹</span>：同上，但保留原文件。</li>
  <li><span class="key">删除选中文件</span>：删除所有勾选的文件。</li>
  <li><span class="key">一键删除重复文件</span>：每组重复文件保留列表中排在最前的一个，删除其余文件。</li>
  <li><span class="key">导出excel</span>：把整个列表（勾选与否都包括）保存为 Excel 工作簿。</li>
  <li>剪切、复制、删除之后列表内容保持不变；需要最新结果时请重新查找。</li>
</ul>

<p class="warn">注意：删除是永久删除，不经过回收站，无法恢复。删除前请仔细核对勾选的文件，
   重要文件请先复制到目标目录备份。</p>
)";

}  // namespace

TutorialWindow::TutorialWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  DressWindow(this, QStringLiteral("TutorialWindow"), QStringLiteral("使用教程"), QSize(529, 560),
              kBackground);
  // Complete in itself, so that the main window's rules do not reach into it.
  setStyleSheet(QStringLiteral(
      "QTextBrowser { background: #ffffff; border: 1px solid #c9d4e1; border-radius: 4px;"
      "  padding: 4px; }"
      "QPushButton { background: #2f6fb5; color: white; border: 1px solid #285f9c;"
      "  border-radius: 3px; font-size: 12px; }"
      "QPushButton:hover { background: #3a7fcb; }"
      "QPushButton:pressed { background: #285f9c; }"));

  // Only close, bar, icon and title of the returned bar are used here: close for closing, the
  // other three as drag surfaces.
  const TitleBar bar =
      BuildTitleBar(this, QStringLiteral(":/pictures/tutorial.svg"), QRect(10, 7, 30, 30),
                    QStringLiteral("透明标签1"), QStringLiteral("使用教程"));
  // Released on the close picture closes the window just as the "知道了" button does.
  connect(bar.close, &PictureBox::Released, this, &QWidget::close);

  // The guide fills the space between the title bar and the button: y from 60 to 496, with the
  // button starting at 514.
  auto* guide = Placed(new QTextBrowser(this), QStringLiteral("教程正文"), QRect(15, 60, 499, 436));
  guide->setFont(UiFont(13));
  // The regex below drops each newline and the spaces after it, so "文件夹，" followed by a line break
  // and "含全部子文件夹" joins into one run of text.
  guide->setOpenLinks(false);
  // The source breaks lines for reading; in Chinese text a line break would show as a blank.
  guide->setHtml(QString::fromUtf8(kGuide).remove(QRegularExpression(QStringLiteral("\\n *"))));

  // At x 214 and width 100 the button's centre is 264, which centres it under the guide spanning x
  // 15 to 514.
  auto* done = Placed(new QPushButton(QStringLiteral("知道了"), this), QStringLiteral("关闭按钮"),
                      QRect(214, 514, 100, 28));
  connect(done, &QPushButton::clicked, this, &QWidget::close);

  auto* dragger = new WindowDragger(this);
  // Only the title bar's surfaces start a drag; the guide, the button and the close picture keep
  // their own mouse handling.
  for (QWidget* surface : {static_cast<QWidget*>(bar.bar), static_cast<QWidget*>(bar.icon),
                           static_cast<QWidget*>(bar.title)}) {
    dragger->Watch(surface);
  }
}

void TutorialWindow::paintEvent(QPaintEvent* event) {
  // The base paint runs first so the edge is drawn over the styled background, not under it.
  QWidget::paintEvent(event);
  // Without a system frame the window needs an edge of its own against what lies behind it.
  QPainter painter(this);
  painter.setPen(kBorder);
  // Shrinking by one pixel on the right and bottom keeps the rectangle's outline inside the
  // widget, since a pen's rectangle reaches one pixel past its width and height.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quelvane
