// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>
#include <cstdlib>

#include "Dialogs.h"
#include "ResultTableView.h"
#include "WindowControls.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"
#include "digest/LongPath.h"
#include "results/FolderRebuild.h"
#include "window/CsvExport.h"
#include "window/ExportFolder.h"
#include "window/FolderClicks.h"
#include "window/Language.h"
#include "window/MissingCopies.h"
#include "window/RebuildClick.h"

namespace morvell {

namespace {

QString Q(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string Bytes(const QString& text) {
    return Bytes(text.toUtf8());
}

// A text of the window listed with QT_TRANSLATE_NOOP, in the window's language.
QString T(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

// What a screen reader says for each control: in the window's own language its name in the
// layout, in a translation the words for it. Listed here for the translation tools; looked up by
// the control's name.
[[maybe_unused]] const char* const kAccessibleNames[] = {
    QT_TRANSLATE_NOOP("AccessibleName", "原始夹路径框"),
    QT_TRANSLATE_NOOP("AccessibleName", "原始夹按钮"),
    QT_TRANSLATE_NOOP("AccessibleName", "包含子目录"),
    QT_TRANSLATE_NOOP("AccessibleName", "名目重构"),
    QT_TRANSLATE_NOOP("AccessibleName", "比对夹路径框"),
    QT_TRANSLATE_NOOP("AccessibleName", "比对夹按钮"),
    QT_TRANSLATE_NOOP("AccessibleName", "标签1"),
    QT_TRANSLATE_NOOP("AccessibleName", "比对方式"),
    QT_TRANSLATE_NOOP("AccessibleName", "超级列表框"),
    QT_TRANSLATE_NOOP("AccessibleName", "分组框1"),
    QT_TRANSLATE_NOOP("AccessibleName", "标签2"),
    QT_TRANSLATE_NOOP("AccessibleName", "标签3"),
    QT_TRANSLATE_NOOP("AccessibleName", "Ｂ站标签"),
    QT_TRANSLATE_NOOP("AccessibleName", "西瓜标签"),
    QT_TRANSLATE_NOOP("AccessibleName", "输出结果"),
    QT_TRANSLATE_NOOP("AccessibleName", "图片框1"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框1"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框2"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框3"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框4"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框5"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框6"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框7"),
    QT_TRANSLATE_NOOP("AccessibleName", "编辑框8"),
};

template <class W>
W* Place(W* widget, std::string_view name, int left, int top, int width, int height) {
    widget->setObjectName(Q(name));
    widget->setAccessibleName(
        QCoreApplication::translate("AccessibleName", std::string(name).c_str()));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Where each side's folder chosen last is kept across runs, as the file system's bytes.
QString FolderKey(FolderSide side) {
    return side == FolderSide::kOriginal ? QStringLiteral("folders/original")
                                         : QStringLiteral("folders/comparison");
}

// The user's settings of the window (~/.config/morvell/morvell.conf, or where QSettings::setPath
// puts them).
std::unique_ptr<QSettings> UserSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("morvell"), QStringLiteral("morvell"));
}

// The one local folder a drag carries, as the file system's bytes; empty for anything else (files,
// several items, remote places, a folder that is gone).
std::string DraggedFolder(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile()) return {};
    const QUrl& url = urls[0];
    if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost")) return {};
    // The path's own bytes, percent-decoded, so that a name that is not UTF-8 still names the
    // folder.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    std::string folder = Bytes(path);
    // A link to a folder counts, as it does in the picker.
    const Outcome<struct stat> info = StatPath(folder);
    if (!info || !S_ISDIR(info->st_mode)) return {};
    return folder;
}

// A label that opens its page when the left mouse button is released over it.
class LinkLabel : public QLabel {
  public:
    LinkLabel(const QString& text, QString address, QWidget* parent)
        : QLabel(text, parent), address_(std::move(address)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) OpenWithDesktop(address_);
        QLabel::mouseReleaseEvent(event);
    }

  private:
    QString address_;
};

// The welcome row: runs of words with the two link labels between them. Each run after a link is
// drawn where that link ends (`runStarts`, in this label's pixels), so the row reads the same
// whatever width this font gives a blank.
class WelcomeLabel : public QLabel {
  public:
    WelcomeLabel(const QString& text, QStringList runs, std::vector<int> runStarts, QWidget* parent)
        : QLabel(text, parent), runs_(std::move(runs)), runStarts_(std::move(runStarts)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        int x = 0;
        for (int i = 0; i < runs_.size(); ++i) {
            if (i > 0 && i - 1 < static_cast<int>(runStarts_.size())) x = runStarts_[i - 1];
            painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             runs_[i]);
            x += painter.fontMetrics().horizontalAdvance(runs_[i]);
        }
    }

  private:
    QStringList runs_;
    std::vector<int> runStarts_;
};

// Where the welcome row's label and its two links stand in the notes group.
struct WelcomeLayout {
    QString text;      // the row as one text, blanks where the links stand
    QStringList runs;  // the words before, between and after the links
    QString links[2];
    int linkLeft[2] = {62, 99};
    int linkWidth[2] = {24, 24};
    int labelWidth = 277;
    std::vector<int> runStarts;  // in the label's pixels
};

constexpr int kWelcomeLeft = 15;
constexpr int kNotesWidth = 681;
const char* const kWelcomeSource =
    QT_TRANSLATE_NOOP("MainWindow", "欢迎关注%1及%2短视频原创作者“Varnesk”，");

// The design places the links for its own texts. A translation's row is laid out by the widths of
// its words in `font` and the links' in `linkFont`.
WelcomeLayout LayOutWelcome(const QFont& font, const QFont& linkFont) {
    WelcomeLayout layout;
    layout.links[0] = QCoreApplication::translate("MainWindow", "Ｂ站");
    layout.links[1] = QCoreApplication::translate("MainWindow", "西瓜");
    QString row = T(kWelcomeSource);
    qsizetype first = row.indexOf(QStringLiteral("%1"));
    qsizetype second = row.indexOf(QStringLiteral("%2"));
    if (first < 0 || second < first) {  // a translation without its two places: the design's row
        row = QString::fromUtf8(kWelcomeSource);
        first = row.indexOf(QStringLiteral("%1"));
        second = row.indexOf(QStringLiteral("%2"));
    }
    layout.runs = {row.left(first), row.mid(first + 2, second - first - 2), row.mid(second + 2)};
    const QString blanks = QStringLiteral("    ");
    layout.text = layout.runs[0] + blanks + layout.runs[1] + blanks + layout.runs[2];
    if (row == QString::fromUtf8(kWelcomeSource)) {
        for (int i = 0; i < 2; ++i)
            layout.runStarts.push_back(layout.linkLeft[i] - kWelcomeLeft + layout.linkWidth[i]);
        return layout;
    }
    const QFontMetrics words(font);
    const QFontMetrics links(linkFont);
    int x = kWelcomeLeft + words.horizontalAdvance(layout.runs[0]);
    for (int i = 0; i < 2; ++i) {
        layout.linkLeft[i] = x;
        layout.linkWidth[i] = links.horizontalAdvance(layout.links[i]) + 1;
        x += layout.linkWidth[i];
        layout.runStarts.push_back(x - kWelcomeLeft);
        x += words.horizontalAdvance(layout.runs[i + 1]);
    }
    layout.labelWidth = std::min(kNotesWidth, x - kWelcomeLeft + 1);
    return layout;
}

// Text boxes show black text although they are disabled: they are display-only, not inactive.
void MakeDisplayOnly(QLineEdit* box, const QColor& background) {
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::NoFocus);
    box->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = box->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Base, background);
    }
    box->setPalette(palette);
}

// The usage notes: a first line of blanks (the welcome row is drawn over it), an empty line, then
// the two paragraphs with an empty line between them.
const char* const kUsageLines[] = {
    "",
    "",
    QT_TRANSLATE_NOOP("MainWindow",
                      "可对不同文件夹内文件进行Hash值比对，可用于大批量检测文件是否遭到篡改，确保完"
                      "整性，支持超大型文件检测。"),
    "",
    QT_TRANSLATE_NOOP("MainWindow",
                      "如果Hash值后面会带有*号，则该值仅作为内部比对参数，并非该文件实际Hash值，0字"
                      "节文件自动忽略。"),
};

// Five lines must fit the label's 66 pixels, as they do in the original 12-pixel font: each line
// is given a fixed height of 13 pixels.
QString UsageNotesText() {
    QString html;
    for (const char* line : kUsageLines) {
        const QString text = *line ? T(line).toHtmlEscaped() : QStringLiteral("&nbsp;");
        html += QStringLiteral(
                    "<p style=\"margin:0; -qt-line-height-type:fixed; line-height:13px\">%1</p>")
                    .arg(text);
    }
    return html;
}

}  // namespace

MainWindow::MainWindow(ScanState& state, MainWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      options_(std::move(options)),
      model_(store_),
      runner_([this](JobRunner::Task task) {
          // Handed over under our own lock and posted by name: the queued call then carries
          // nothing the worker wrote (Qt's event queue orders it too, but in code ThreadSanitizer
          // cannot see).
          {
              std::lock_guard lock(postedMutex_);
              posted_.push_back(std::move(task));
          }
          QMetaObject::invokeMethod(this, "RunPostedTasks", Qt::QueuedConnection);
      }) {
    setObjectName(QStringLiteral("MainWindow"));
    // A screen reader announces the window by its caption; the object name stays the layout's.
    setWindowTitle(QStringLiteral("Morvell"));
    setAccessibleName(windowTitle());
    setFixedSize(kClientWidth, kClientHeight);
    // Folders dropped from the file manager; where they land decides the side (SideAt).
    setAcceptDrops(true);
    // The layout was drawn for a 12-pixel (9-point) interface font.
    QFont interfaceFont = font();
    interfaceFont.setPixelSize(12);
    setFont(interfaceFont);
    BuildControls();

    std::map<std::string, QLineEdit*, std::less<>> boxes{
        {std::string(control::kOriginalPathBox), originalPathBox_},
        {std::string(control::kComparisonPathBox), comparisonPathBox_}};
    for (int i = 0; i < 8; ++i) boxes[Bytes(statusBoxes_[i]->objectName())] = statusBoxes_[i];
    controls_ =
        std::make_unique<WindowControls>(store_, model_, *table_, std::move(boxes),
                                         std::vector<QWidget*>{originalButton_, comparisonButton_,
                                                               algorithmBox_, includeSubfolders_});
    folderClicks_ =
        std::make_unique<FolderClicks>(state_, *controls_, *this, runner_, options_.digestBase);

    connect(originalButton_, &QPushButton::clicked, this,
            [this] { folderClicks_->OnOriginalButton(); });
    connect(comparisonButton_, &QPushButton::clicked, this,
            [this] { folderClicks_->OnComparisonButton(); });
    connect(exportButton_, &QPushButton::clicked, this, &MainWindow::OnExportClicked);
    auto* results = static_cast<ResultTableView*>(table_);
    results->SetNamesWithoutCopySource([this] {
        // The record is read only between runs, and only for the rows a matching went through.
        if (folderClicks_->Running() || !folderClicks_->RowsMatched())
            return std::vector<std::string_view>();
        return NamesWithoutCopy(state_);
    });
    connect(rebuildButton_, &QPushButton::clicked, this, &MainWindow::OnRebuildClicked);

    OnWindowCreated();
}

MainWindow::~MainWindow() = default;

void MainWindow::RunPostedTasks() {
    std::deque<JobRunner::Task> tasks;
    {
        std::lock_guard lock(postedMutex_);
        tasks.swap(posted_);
    }
    for (JobRunner::Task& task : tasks) task();
}

Controls& MainWindow::controls() {
    return *controls_;
}

void MainWindow::BuildControls() {
    const QColor white(Qt::white);
    const QColor buttonFace = palette().color(QPalette::Button);

    originalPathBox_ = Place(new QLineEdit(this), control::kOriginalPathBox, 8, 11, 563, 24);
    MakeDisplayOnly(originalPathBox_, white);
    // A drop there is a folder for the window (dropEvent), never text for the box.
    originalPathBox_->setAcceptDrops(false);
    originalButton_ =
        Place(new QPushButton(QCoreApplication::translate("MainWindow", "原始文件夹"), this),
              control::kOriginalButton, 579, 11, 72, 24);
    includeSubfolders_ =
        Place(new QCheckBox(QCoreApplication::translate("MainWindow", "包含子目录"), this),
              control::kIncludeSubfolders, 661, 11, 80, 24);
    includeSubfolders_->setChecked(true);
    rebuildButton_ =
        Place(new QPushButton(QCoreApplication::translate("MainWindow", "名目重构"), this),
              control::kRebuildButton, 749, 11, 72, 24);

    comparisonPathBox_ = Place(new QLineEdit(this), control::kComparisonPathBox, 8, 43, 563, 24);
    MakeDisplayOnly(comparisonPathBox_, white);
    comparisonPathBox_->setAcceptDrops(false);
    comparisonButton_ =
        Place(new QPushButton(QCoreApplication::translate("MainWindow", "比对文件夹"), this),
              control::kComparisonButton, 579, 43, 72, 24);
    auto* algorithmLabel =
        Place(new QLabel(QCoreApplication::translate("MainWindow", "Hash算法："), this),
              control::kAlgorithmLabel, 661, 43, 56, 24);
    algorithmLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    {
        // Its caption is a few pixels wider than its box in this font: tighten it to fit.
        QFont tight = font();
        tight.setLetterSpacing(QFont::AbsoluteSpacing, -1);
        algorithmLabel->setFont(tight);
    }
    algorithmBox_ = Place(new QComboBox(this), control::kAlgorithmBox, 728, 45, 93, 20);
    for (DigestAlgorithm algorithm : kAllAlgorithms)
        algorithmBox_->addItem(Q(AlgorithmItemText(algorithm)));
    algorithmBox_->setCurrentIndex(0);
    algorithmBox_->setEditable(false);

    auto* resultView = Place(new ResultTableView(this), control::kResultTable, 8, 75, 816, 165);
    table_ = resultView;
    table_->setModel(&model_);
    // Whether a cell is cut depends on the view's widths and font: the view answers for the model.
    model_.SetCutTest([view = QPointer<ResultTableView>(resultView)](const QModelIndex& index) {
        return view && view->IsCut(index);
    });
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(false);
    table_->setShowGrid(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalHeader()->hide();
    // A fixed row height keeps a million rows cheap to lay out.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < kColumnCount; ++column)
        header->resizeSection(column, ResultTableModel::ColumnWidth(column));
    {
        // The selection is hidden while the table does not have the focus.
        QPalette palette = table_->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Base));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Text));
        table_->setPalette(palette);
    }

    auto* notes =
        Place(new QGroupBox(QCoreApplication::translate("MainWindow", " 简要说明 "), this),
              control::kNotesGroup, 8, 250, 704, 97);
    auto* usage = Place(new QLabel(UsageNotesText(), notes), "标签2", 15, 23, 681, 66);
    usage->setTextFormat(Qt::RichText);
    usage->setWordWrap(true);
    usage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont linkFont = font();
    linkFont.setPixelSize(12);
    linkFont.setWeight(QFont::Normal);
    linkFont.setUnderline(true);
    const WelcomeLayout row = LayOutWelcome(font(), linkFont);
    auto* welcome = Place(new WelcomeLabel(row.text, row.runs, row.runStarts, notes), "标签3",
                          kWelcomeLeft, 18, row.labelWidth, 24);
    welcome->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette red = welcome->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    welcome->setPalette(red);
    const char* const linkNames[2] = {"Ｂ站标签", "西瓜标签"};
    for (int which = 0; which < 2; ++which) {
        auto* link = Place(new LinkLabel(row.links[which], LinkAddress(which), notes),
                           linkNames[which], row.linkLeft[which], 18, row.linkWidth[which], 24);
        link->setFont(linkFont);
        link->setPalette(red);
        link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        link->raise();  // above the notes label, which overlaps the top row
    }

    exportButton_ =
        Place(new QPushButton(QCoreApplication::translate("MainWindow", "输出比对结果"), this),
              control::kExportButton, 728, 255, 93, 24);
    auto* picture = Place(new QLabel(this), control::kPicture, 728, 286, 93, 61);
    picture->setPixmap(BadgePicture());

    struct StatusBoxPlace {
        std::string_view name;
        int left;
        int width;
        QString text;
    };
    const StatusBoxPlace statusPlaces[8] = {
        {control::kOriginalCountCaption, 2, 77,
         QCoreApplication::translate("MainWindow", " 原始文件数：")},
        {control::kOriginalProgress, 79, 107, {}},
        {control::kComparisonCountCaption, 186, 77,
         QCoreApplication::translate("MainWindow", " 比对文件数：")},
        {control::kComparisonProgress, 263, 107, {}},
        {control::kMatchedCountCaption, 370, 77,
         QCoreApplication::translate("MainWindow", " 匹配文件数：")},
        {control::kMatchedCount, 447, 73, {}},
        {control::kStatusCaption, 520, 65,
         QCoreApplication::translate("MainWindow", " 工作状态：")},
        {control::kStatusLine, 585, 245, {}},
    };
    for (int i = 0; i < 8; ++i) {
        const StatusBoxPlace& place = statusPlaces[i];
        statusBoxes_[i] =
            Place(new QLineEdit(place.text, this), place.name, place.left, 359, place.width, 24);
        MakeDisplayOnly(statusBoxes_[i], buttonFace);
    }
}

void MainWindow::OnWindowCreated() {
    originalPathBox_->setEnabled(false);
    comparisonPathBox_->setEnabled(false);
    for (QLineEdit* box : statusBoxes_) box->setEnabled(false);
    controls_->SetText(control::kStatusLine, Tr("MainWindow", " 就绪"));
}

void MainWindow::centreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - kOuterWidth) / 2,
         area.y() + (area.height() - kOuterHeight) / 2);
}

void MainWindow::OnExportClicked() {
    if (folderClicks_->Running()) return;
    ExportFolderInputs where;
    where.programFolder = options_.programFolder;
    where.program = FolderFactsOf(where.programFolder);
    where.installFolders = options_.installFolders;
    where.documentsFolder = Bytes(
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    where.homeFolder = Bytes(QFile::encodeName(QDir::homePath()));
    where.makeFolder = [](const std::string& folder) {
        return QDir().mkpath(
            QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size()))));
    };
    // What happened is told to the user by the click itself, the file's path included.
    OnExportClick(state_, *controls_, *this, ChooseExportFolder(where).folder);
}

void MainWindow::OnRebuildClicked() {
    if (folderClicks_->Running()) return;
    OnRebuildClick(state_, *controls_, *this);
}

std::string MainWindow::PickFolder(const std::string& prompt, FolderSide side) {
    const QByteArray last = UserSettings()->value(FolderKey(side)).toByteArray();
    return PickFolderWithDialog(this, Q(prompt), Bytes(last));
}

void MainWindow::FolderChosen(FolderSide side, const std::string& folder) {
    // Bytes, not text: a folder whose name is not UTF-8 is kept as it is.
    UserSettings()->setValue(FolderKey(side),
                             QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
}

std::optional<FolderSide> MainWindow::SideAt(const QPoint& position) const {
    const QWidget* target = childAt(position);
    if (target == originalPathBox_ || target == originalButton_) return FolderSide::kOriginal;
    if (target == comparisonPathBox_ || target == comparisonButton_) return FolderSide::kComparison;
    return std::nullopt;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Taken anywhere over the window, so that moves over the two sides are seen; dragMoveEvent
    // says where a drop would do something.
    if (DraggedFolder(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint at = event->position().toPoint();
    // While a run goes on a drop does nothing, as a click does nothing.
    if (folderClicks_->Running() || !SideAt(at)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const std::optional<FolderSide> side = SideAt(event->position().toPoint());
    std::string folder = DraggedFolder(event->mimeData());
    if (!side || folder.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Every check and guard of a click applies: the click's own path with this folder.
    if (*side == FolderSide::kOriginal)
        folderClicks_->OnOriginalDropped(std::move(folder));
    else
        folderClicks_->OnComparisonDropped(std::move(folder));
}

MessageBoxButton MainWindow::MessageBox(const std::string& text, MessageBoxStyle style,
                                        const std::string& title) {
    return ShowMessageBox(Q(text), style, Q(title));
}

bool MainWindow::IncludeSubfolders() const {
    return includeSubfolders_->isChecked();
}

int MainWindow::AlgorithmIndex() const {
    return algorithmBox_->currentIndex();
}

void MainWindow::OpenFolder(const std::string& path) {
    OpenWithDesktop(
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeAction_) closeAction_();
    event->accept();
}

void EndProcessOnClose(MainWindow& window) {
    window.setCloseAction([] {
        KillRunningChildren();
        std::_Exit(0);
    });
}

QString MainWindow::LinkAddress(int which) {
    return which == 0 ? QStringLiteral("https://search.bilibili.com/all?keyword=Varnesk")
                      : QStringLiteral("https://www.ixigua.com/search/Varnesk");
}

QPixmap MainWindow::BadgePicture() {
    // Two folders and a check mark between them: the program's picture, drawn at its fixed size.
    QPixmap pixmap(93, 61);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    auto folder = [&painter](QRectF body, QColor colour) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(body.x(), body.y() - 5, body.width() * 0.45, 8), 2, 2);
        painter.fillPath(tab, colour.darker(115));
        QPainterPath shape;
        shape.addRoundedRect(body, 3, 3);
        painter.fillPath(shape, colour);
    };
    folder(QRectF(4, 16, 34, 26), QColor(240, 180, 60));
    folder(QRectF(55, 16, 34, 26), QColor(90, 150, 220));
    QPen pen(QColor(40, 160, 70), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(38, 30), QPointF(45, 37), QPointF(56, 22)}));
    painter.setPen(QColor(60, 60, 60));
    QFont small = painter.font();
    small.setPixelSize(10);
    painter.setFont(small);
    painter.drawText(QRectF(0, 46, 93, 14), Qt::AlignCenter, QStringLiteral("Morvell"));
    return pixmap;
}

}  // namespace morvell
