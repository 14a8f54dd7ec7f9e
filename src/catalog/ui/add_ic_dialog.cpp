/*
 * Dialog over the user-defined chip file: the list shows one line per stored record, the form
 * shows record_, and each button reads the form or the selection, calls the file routines, then
 * reloads the list from the file. Selecting a row rereads the file and decodes that record into
 * record_ and the form; Save Modify and Apply need such a selection, and Apply also needs a
 * matching CRC. Errors and notices go both to a message box and to the shown signal, whose second
 * argument is true for errors.
 */
#include "catalog/ui/add_ic_dialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace brenvo::catalog::ui {

namespace {
QString qs(const std::string& t) { return QString::fromStdString(t); }
// Language 0 picks the Chinese text, any other value the English text.
QString pick(int lang, const char* zh, const char* en) { return QString::fromUtf8(lang == 0 ? zh : en); }
}  // namespace

AddIcDialog::AddIcDialog(const ChipRecord& current, bool icsp, std::filesystem::path udcFile, int language,
                         QWidget* parent)
    : QDialog(parent), udc_(std::move(udcFile)), lang_(language) {
    setObjectName(QStringLiteral("addIc"));
    setWindowTitle(QStringLiteral("ADD NEW IC"));
    // The first record is built from the current chip with its model and the ICSP flag, so Add New
    // works before any row is chosen.
    record_ = makeUserChip(current, {current.model(), {}, {}, {}, {}, icsp});

    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(pick(lang_, "自定义芯片列表", "User-defined IC list"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("chips"));
    // Extended selection allows several rows for Delete and Export; editing and Apply use the
    // lowest selected row.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setMinimumWidth(380);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    list_->setFont(mono);
    left->addWidget(list_);
    left->addWidget(new QLabel(pick(lang_, "注: 用CTRL或SHIFT键多选", "Note : Multiple choice with CTRL or SHIFT Key"), this));
    layout->addLayout(left, 1);

    auto* form = new QFormLayout;
    reference_ = new QLabel(this), package_ = new QLabel(this), size_ = new QLabel(this), supported_ = new QLabel(this);
    supported_->setWordWrap(true);
    form->addRow(pick(lang_, "参考型号 :", "Refrence :"), reference_);
    form->addRow(pick(lang_, "封装 :", "Package :"), package_);
    form->addRow(pick(lang_, "容量 :", "MemorySize :"), size_);
    form->addRow(pick(lang_, "支持型号 :", "Supported by :"), supported_);
    // setMaxLength caps each field's text, e.g. 30 characters for the model and 12 for the ID.
    auto edit = [this](const char* name, int max) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(max);
        return e;
    };
    model_ = edit("model", 30), maker_ = edit("maker", 10), id_ = edit("id", 12), user_ = edit("user", 16);
    note_ = new QPlainTextEdit(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setMaximumHeight(70);
    form->addRow(pick(lang_, "型号 :", "Model :"), model_);
    form->addRow(pick(lang_, "生产厂家 :", "Manufacture :"), maker_);
    form->addRow(pick(lang_, "器件ID :", "Device ID :"), id_);
    form->addRow(pick(lang_, "用户名 :", "UserName :"), user_);
    form->addRow(pick(lang_, "备注 :", "Note :"), note_);
    auto* right = new QVBoxLayout;
    right->addLayout(form);
    auto* buttons = new QGridLayout;
    auto button = [this](const char* name, const char* zh, const char* en) {
        auto* b = new QPushButton(pick(lang_, zh, en), this);
        b->setObjectName(QString::fromLatin1(name));
        // With auto-default off, a focused button does not become the dialog's default, so Enter
        // in a text field presses nothing.
        b->setAutoDefault(false);
        return b;
    };
    add_ = button("addNew", "新增", "Add New");
    modify_ = button("saveModify", "保存修改", "Save Modify");
    auto* del = button("delete", "删除", "Delete");
    auto* exp = button("export", "导出分享", "Export Share");
    auto* imp = button("import", "导入", "Import");
    apply_ = button("apply", "应用", "Apply");
    auto* back = button("back", "返回", "Back");
    buttons->addWidget(add_, 0, 0), buttons->addWidget(modify_, 0, 1), buttons->addWidget(del, 0, 2);
    buttons->addWidget(exp, 1, 0), buttons->addWidget(imp, 1, 1);
    buttons->addWidget(apply_, 2, 1), buttons->addWidget(back, 2, 2);
    right->addLayout(buttons);
    layout->addLayout(right);

    connect(add_, &QPushButton::clicked, this, [this] { addNew(); });
    connect(modify_, &QPushButton::clicked, this, [this] { saveModify(); });
    connect(del, &QPushButton::clicked, this, [this] { deleteSelected(); });
    connect(exp, &QPushButton::clicked, this, [this] {
        const auto chosen = selected();
        // fail returns bool, so the cast lets the lambda return void after warning that nothing is
        // selected.
        if (chosen.empty()) return (void)fail({usertxt::NoSelection, {}});
        // A single chosen row asks for confirmation first; Cancel ends the export.
        if (chosen.size() == 1 &&
            QMessageBox::question(this, windowTitle(), pick(lang_, usertxt::OnlyOne.zh, usertxt::OnlyOne.en),
                                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return;
        QString path = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("User file(*.ULI)"));
        if (path.isEmpty()) return;
        // The extension test is a substring test on either case, so a path holding ".uli" or
        // ".ULI" anywhere is kept as given; "chips" becomes "chips.ULI".
        if (!path.contains(QStringLiteral(".uli")) && !path.contains(QStringLiteral(".ULI"))) path += QStringLiteral(".ULI");
        exportSelected(path.toStdString());
    });
    connect(imp, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("User file(*.ULI *.uli)"));
        if (!path.isEmpty()) importFrom(path.toStdString());
    });
    connect(apply_, &QPushButton::clicked, this, &QDialog::accept);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // Loads the clicked record before accept, so record_ holds it when the dialog closes.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        selectionChanged();
        accept();
    });
    loadList();
    showRecord();
    // Save Modify and Apply stay off until selectionChanged has loaded a record.
    modify_->setEnabled(false);
    apply_->setEnabled(false);
    note_->setFocus();
}

// Sets only the edit fields; record_ changes when takeFields reads them.
void AddIcDialog::setFields(const QString& model, const QString& maker, const QString& id, const QString& user,
                            const QString& note) {
    model_->setText(model), maker_->setText(maker), id_->setText(id), user_->setText(user), note_->setPlainText(note);
}

int AddIcDialog::count() const { return list_->count(); }

// Rows past the end of the list are ignored, since item returns null for them.
void AddIcDialog::select(std::set<int> rows) {
    list_->clearSelection();
    for (int r : rows)
        if (auto* item = list_->item(r)) item->setSelected(true);
}

// Clearing first means a read error leaves the list empty.
void AddIcDialog::loadList() {
    list_->clear();
    auto f = readUserChipFile(udc_, true);
    if (f.error) {
        fail(f.error);
        return;
    }
    for (const auto& bytes : f.records) {
        const auto r = UserChipRecord::decode(bytes);
        std::string line = r.line();
        // The line is padded to 40 characters so the maker starts in the same column on every row;
        // a record whose CRC does not match is marked "(CRC!)".
        if (line.size() < 40) line.resize(40, ' ');
        list_->addItem(qs(line + r.maker + (crcMatches(bytes) ? "" : "  (CRC!)")));
    }
}

void AddIcDialog::showRecord() {
    reference_->setText(qs(record_.reference));
    package_->setText(qs(record_.package));
    size_->setText(qs(record_.memorySize));
    supported_->setText(qs(record_.supportedBy));
    model_->setText(qs(record_.model));
    maker_->setText(qs(record_.maker));
    // A trailing space follows the hex bytes only when there are ID bytes, so an ID-less record
    // shows an empty field.
    id_->setText(qs(hexBytes(record_.id.data(), record_.idCount) + (record_.idCount ? " " : "")));
    user_->setText(qs(record_.userName));
    note_->setPlainText(qs(record_.note));
}

void AddIcDialog::takeFields() {
    record_.model = model_->text().toStdString();
    record_.maker = maker_->text().toStdString();
    record_.userName = user_->text().toStdString();
    record_.note = note_->toPlainText().toStdString();
    setTypedId(record_, id_->text().toStdString());
    // The chip name is model@package cut to kChipNameSize - 1 bytes.
    record_.chip.setName(std::string(utf8Prefix(record_.model + "@" + record_.package, kChipNameSize - 1)));
    // The first four ID bytes pack little-endian: bytes EF 40 18 00 give deviceId 0x001840EF.
    record_.chip.deviceId = uint32_t(record_.id[0]) | uint32_t(record_.id[1]) << 8 | uint32_t(record_.id[2]) << 16 |
                            uint32_t(record_.id[3]) << 24;
    record_.chip.idLength = record_.idCount;
}

// std::set holds the rows sorted and once each, so begin() is the lowest selected row.
std::set<size_t> AddIcDialog::selected() const {
    std::set<size_t> rows;
    for (auto* item : list_->selectedItems()) rows.insert(size_t(list_->row(item)));
    return rows;
}

void AddIcDialog::selectionChanged() {
    const auto rows = selected();
    // An emptied selection leaves record_, current_ and the buttons as they were.
    if (rows.empty()) return;
    current_ = int(*rows.begin());
    // The file is read again on each change, so the form shows the stored record rather than the
    // list text.
    auto f = readUserChipFile(udc_, false);
    // fail shows nothing for an empty error, so a row past the file's records is skipped silently.
    if (f.error || size_t(current_) >= f.records.size()) return (void)fail(f.error);
    record_ = UserChipRecord::decode(f.records[size_t(current_)]);
    showRecord();
    modify_->setEnabled(true);
    // Apply is enabled only when the stored record's CRC matches; Add New stays off while a row is
    // selected.
    apply_->setEnabled(crcMatches(f.records[size_t(current_)]));
    add_->setEnabled(false);
}

// Always returns false, so callers can return fail(e) as their own result; an empty error shows
// nothing.
bool AddIcDialog::fail(const UserChipError& e) {
    if (!e) return false;
    const QString text = qs(e.message(lang_));
    emit shown(text, true);
    QMessageBox::warning(this, windowTitle(), text);
    return false;
}

void AddIcDialog::info(const QString& text) {
    emit shown(text, false);
    QMessageBox::information(this, windowTitle(), text);
}

bool AddIcDialog::addNew() {
    // The form is read into record_ first, so the new entry holds what the user typed over the
    // shown record.
    takeFields();
    if (auto e = addUserChip(udc_, record_)) return fail(e);
    loadList();
    // setCurrentRow also selects the new last row, which runs selectionChanged and loads the
    // stored record back.
    list_->setCurrentRow(list_->count() - 1);
    return true;
}

bool AddIcDialog::saveModify() {
    // current_ is -1 until a row is selected and returns to -1 when the list is emptied.
    if (current_ < 0) return false;
    takeFields();
    if (auto e = modifyUserChip(udc_, size_t(current_), record_)) return fail(e);
    // The row is kept across the reload and selected again, which reloads its stored record.
    const int keep = current_;
    loadList();
    list_->setCurrentRow(keep);
    return true;
}

bool AddIcDialog::deleteSelected() {
    const auto rows = selected();
    if (rows.empty()) return false;
    if (auto e = deleteUserChips(udc_, rows)) return fail(e);
    loadList();
    // Selects the row before the first deleted one: deleting rows 3 and 4 selects row 2, deleting
    // row 0 selects row 0, clamped to the new last row.
    const int before = std::max(0, int(*rows.begin()) - 1);
    // An empty list goes back to the fresh-dialog state: Add New on, Save Modify and Apply off.
    if (list_->count() == 0) {
        current_ = -1;
        modify_->setEnabled(false);
        apply_->setEnabled(false);
        add_->setEnabled(true);
    } else {
        list_->setCurrentRow(std::min(before, list_->count() - 1));
    }
    return true;
}

bool AddIcDialog::exportSelected(const std::filesystem::path& uli) {
    size_t written = 0;
    if (auto e = exportUserChips(udc_, selected(), uli, &written)) return fail(e);
    // The message is the written count followed by the exported text and a colon, then the file
    // path on its own line.
    info(qs(fmt::format("{}{}:\n{}", written, lang_ == 0 ? usertxt::Exported.zh : usertxt::Exported.en, uli.string())));
    return true;
}

bool AddIcDialog::importFrom(const std::filesystem::path& uli) {
    auto rep = importUserChips(udc_, uli);
    // Import notes are sent as error messages before the error check, so they appear even when the
    // import fails.
    for (const auto& n : rep.notes) emit shown(qs(n), true);
    if (rep.error) return fail(rep.error);
    loadList();
    info(qs(fmt::format("{}: {} ({} {})", lang_ == 0 ? usertxt::Imported.zh : usertxt::Imported.en, rep.imported,
                        rep.skipped, lang_ == 0 ? "个跳过" : "skipped")));
    // Returns true only when no record was skipped.
    return rep.skipped == 0;
}

}  // namespace brenvo::catalog::ui
