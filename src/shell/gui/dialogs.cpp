/*
 * Turns what the user types or selects in the host's Qt dialogs into checked values. Number fields
 * stay plain text until Ok, when an accept() override parses them, reports a bad one through
 * show_box() and leaves the dialog open. CardConfigDialog works differently: its buttons, menu and
 * Delete key change the caller's link and configuration at once and then rebuild a tree from that
 * data, so Cancel takes nothing back and Ok only writes the configuration out. ConfigDialog is
 * driven by the table kFields, which both creates the widgets and reads them back into a copy that
 * replaces the old values only as a whole.
 */
#include "shell/gui/dialogs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <map>

#include "rtlink/link.hpp"
#include "shell/card_edit.hpp"

namespace shell::gui {

// int_range_message(1, 4) gives "Please enter an integer between 1 and 4."
QString int_range_message(long long lo, long long hi) {
  return QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi);
}

// Both bounds are printed with exactly one decimal, so 1 and 200 read as 1.0 and 200.0.
QString number_range_message(double lo, double hi) {
  return QStringLiteral("Please enter a number between %1 and %2.").arg(lo, 0, 'f', 1).arg(hi, 0, 'f', 1);
}

// The function-local static is one object shared by all callers. It is returned by reference, so
// assigning to the result changes what each later show_box() does.
BoxFn& message_box_fn() {
  static BoxFn fn = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Vantrel420"), text);
  };
  return fn;
}

void show_box(QWidget* parent, const QString& text) { message_box_fn()(parent, text); }

// Clearing deletes the old items, so item pointers and the selection do not survive a refill.
// Callers must take what they need from the selection first.
void fill_tree(QTreeWidget* tree, const std::vector<TreeItem>& roots) {
  tree->clear();
  // A std::function rather than auto, because the lambda calls itself for the children. It
  // captures itself and tree by reference and is used only during this call.
  std::function<void(QTreeWidgetItem*, const TreeItem&)> add = [&](QTreeWidgetItem* parent, const TreeItem& t) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(t.text));
    item->setData(0, Qt::UserRole, t.data);
    for (const TreeItem& c : t.children) add(item, c);
  };
  for (const TreeItem& r : roots) {
    add(nullptr, r);
    // The root just added is the last top-level item. Its expanded state belongs to the view, so
    // it is set once the item is in the tree; deeper levels stay collapsed.
    tree->topLevelItem(tree->topLevelItemCount() - 1)->setExpanded(true);
  }
}

namespace {

// A whole decimal number in the text (blanks around allowed), as the
// dialog framework reads integer fields.
std::optional<long long> whole_number(const QString& text) {
  bool ok = false;
  // ok becomes false for empty text, for "1.5" or "12a", and for a number too large for 64 bits.
  // Narrower limits are left to the callers, which can compare the 64-bit value before they cast
  // it.
  long long v = text.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

// Works from the selection, not from the tree's current index. With nothing selected the default
// TreeSelection is returned, with has_item unset.
TreeSelection selection_of(QTreeWidget* tree) {
  TreeSelection s;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.front();
  if (!item) return s;
  s.has_item = true;
  s.data = item->data(0, Qt::UserRole).toUInt();
  // A root item has no parent, so has_parent and parent_data keep their defaults for it.
  if (QTreeWidgetItem* p = item->parent()) {
    s.has_parent = true;
    s.parent_data = p->data(0, Qt::UserRole).toUInt();
  }
  return s;
}

DropDownBox::DropDownBox(std::function<void()> before_popup, QWidget* parent)
    : QComboBox(parent), before_popup_(std::move(before_popup)) {}

void DropDownBox::showPopup() {
  // The refresh has to run before the base class opens the list, so that the popup shows the new
  // entries. An empty function is skipped, since calling one would throw.
  if (before_popup_) before_popup_();
  QComboBox::showPopup();
}

bool right_press_on(QTreeWidget* tree, QObject* o, QEvent* e) {
  // Mouse events of a scroll area arrive at its viewport, not at the tree widget, so the filter
  // must be installed on the viewport for this test to match.
  if (o != tree->viewport()) return false;
  QEvent::Type t = e->type();
  // The second press of a double click arrives as MouseButtonDblClick, so it needs its own entry
  // here. The cast below is valid only because these three types are QMouseEvents.
  if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
    return false;
  return static_cast<QMouseEvent*>(e)->button() == Qt::RightButton;
}

// ---------------------------------------------------------------- password

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Password"));
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel(QStringLiteral("Please Enter Password:")));
  // The field starts with "0", shown masked, so Ok without typing gives the value 0.
  field_ = new QLineEdit(QStringLiteral("0"));
  field_->setEchoMode(QLineEdit::Password);
  field_->setObjectName(QStringLiteral("password"));
  lay->addWidget(field_);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PasswordDialog::reject);
  lay->addWidget(buttons);
}

// Only parses the number; whether it is the right password is for the caller to decide from
// value(). On bad input QDialog::accept() is not reached, so the dialog stays open and value_ is
// unchanged.
void PasswordDialog::accept() {
  auto v = whole_number(field_->text());
  // The range test comes before the cast to int: 2147483647 passes, 2147483648 is refused instead
  // of being cut down to 32 bits.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) {
    show_box(this, QString::fromLatin1(kIntegerMessage));
    field_->setFocus();
    return;
  }
  value_ = static_cast<int>(*v);
  QDialog::accept();
}

// ---------------------------------------------------------------- adapters

EthercatAddDialog::EthercatAddDialog(const std::vector<AdapterInfo>& adapters, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("EthercatAdd"));
  auto* lay = new QVBoxLayout(this);
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("adapters"));
  lay->addWidget(list_);
  for (const AdapterInfo& a : adapters) {
    // names_ runs parallel to the list: row i of the widget is names_[i]. Each entry must
    // therefore add to both, and the list must not be sorted.
    names_.push_back(a.name);
    // An entry that could not be split has no name: it is listed, but cannot be chosen.
    QString line = a.name.empty() ? QStringLiteral("(adapter without a name)")
                                  : QString::fromStdString(a.description + a.name);
    list_->addItem(line);
  }
  // A double click makes its row current first, so accept() finds the clicked adapter just as it
  // does after Ok.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &EthercatAddDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &EthercatAddDialog::reject);
  lay->addWidget(buttons);
}

void EthercatAddDialog::accept() {
  int row = list_->currentRow();
  // currentRow() is -1 when no row is current. That case and a nameless entry both give an empty
  // result, which callers treat as no adapter chosen.
  result_ = row >= 0 && static_cast<std::size_t>(row) < names_.size() ? names_[static_cast<std::size_t>(row)] : std::string();
  QDialog::accept();
}

void EthercatAddDialog::reject() {
  // Escape also ends here. Clearing keeps a name from an earlier accept() from showing through if
  // the dialog is used again.
  result_.clear();
  QDialog::reject();
}

// ---------------------------------------------------------------- card configuration

CardConfigDialog::CardConfigDialog(rtlink::Link& link, config::Config& cfg, std::function<std::vector<AdapterInfo>()> adapters,
                                   std::function<std::string()> add_ecat, std::function<bool()> rt_running,
                                   QWidget* parent)
    : QDialog(parent), link_(link), cfg_(cfg), adapters_(std::move(adapters)), add_ecat_(std::move(add_ecat)),
      rt_running_(std::move(rt_running)) {
  setWindowTitle(QStringLiteral("CardConfig"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Scanlist:")), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Configlist:")), 0, 2);
  scan_ = new QTreeWidget;
  // The numeric object names are unique only within one dialog: ConfigDialog uses 1019, 1020, 1030
  // and 1031 for other widgets, so a lookup by name must start from the right dialog.
  scan_->setObjectName(QStringLiteral("1019"));
  scan_->setHeaderHidden(true);
  config_list_ = new QTreeWidget;
  config_list_->setObjectName(QStringLiteral("1020"));
  config_list_->setHeaderHidden(true);
  grid->addWidget(scan_, 1, 0);
  grid->addWidget(config_list_, 1, 2);
  auto* mid = new QVBoxLayout;
  auto* copy = new QPushButton(QStringLiteral("--->"));
  copy->setObjectName(QStringLiteral("1030"));
  auto* ecat = new QPushButton(QStringLiteral("AddEcat"));
  ecat->setObjectName(QStringLiteral("1031"));
  // Push buttons in a QDialog are auto-default unless told otherwise; turning that off keeps Enter
  // from copying cards or adding an adapter.
  for (auto* b : {copy, ecat}) b->setAutoDefault(false);
  mid->addStretch();
  mid->addWidget(copy);
  mid->addWidget(ecat);
  mid->addStretch();
  grid->addLayout(mid, 1, 1);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  grid->addWidget(buttons, 2, 0, 1, 3);
  connect(buttons, &QDialogButtonBox::accepted, this, &CardConfigDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CardConfigDialog::reject);
  connect(copy, &QPushButton::clicked, this, &CardConfigDialog::copy_cards);
  connect(ecat, &QPushButton::clicked, this, &CardConfigDialog::add_ecat);
  // Two filters are needed because key presses go to the tree and mouse presses to its viewport.
  // eventFilter() handles both.
  scan_->installEventFilter(this);
  scan_->viewport()->installEventFilter(this);
  scan_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(scan_, &QTreeWidget::customContextMenuRequested, this, &CardConfigDialog::context_menu);
  // Returns the chosen command, or 0 when the menu is dismissed, as exec() then gives a null
  // action that matches none of the three. The position comes in viewport coordinates, hence the
  // mapping through the viewport.
  menu_chooser = [this](const QPoint& pos) {
    QMenu menu(this);
    QAction* del = menu.addAction(QStringLiteral("&Delete"));
    QAction* up = menu.addAction(QStringLiteral("Move&Up"));
    QAction* down = menu.addAction(QStringLiteral("MoveDow&n"));
    QAction* chosen = menu.exec(scan_->viewport()->mapToGlobal(pos));
    return chosen == del ? kCmdDelete : chosen == up ? kCmdMoveUp : chosen == down ? kCmdMoveDown : 0;
  };
  rebuild_scan();
  rebuild_config();
}

// Shows only the first card record. With no cards the roots stay empty and the tree is cleared.
// The adapter list is asked for again at each rebuild, so the tree follows changes in it.
void CardConfigDialog::rebuild_scan() {
  rtlink::Link& link = link_;
  std::vector<TreeItem> roots;
  if (link.card_count > 0) {
    // A temporary link with just record 0 limits the tree to that card, whatever card_count the
    // real link has.
    rtlink::Link first;
    first.cards[0] = link.cards[0];
    first.card_count = 1;
    CardTree t = build_card_tree(first, cfg_, adapters_());
    // The descriptions the tree found belong to the real record.
    std::memcpy(link.cards[0].adapter_description, first.cards[0].adapter_description,
                sizeof(link.cards[0].adapter_description));
    roots = t.roots;
  }
  fill_tree(scan_, roots);
}

void CardConfigDialog::rebuild_config() { fill_tree(config_list_, {build_config_list(cfg_)}); }

// Replaces the card part of the configuration with record 0 of the link. This changes cfg_ in
// memory only; the file is written by accept().
void CardConfigDialog::copy_cards() {
  const rtlink::CardRecord& r = link_.cards[0];
  // The count is clamped to the size of the configuration arrays, and the loop below relies on it:
  // with pcinum at 3, entries 0 to 2 are copied and the rest set to 0, so no card of an earlier
  // configuration lingers.
  cfg_.pcinum = std::min<std::uint32_t>(r.real_count, config::kMaxPciCards);
  for (std::size_t i = 0; i < config::kMaxPciCards; ++i) {
    cfg_.pciid[i] = i < cfg_.pcinum ? r.type_code[i] : 0;
    cfg_.pciboma[i] = i < cfg_.pcinum ? r.board_number[i] : 0;
  }
  cfg_.vcardnum = std::min<std::uint32_t>(r.virtual_count, config::kMaxVirtualCards);
  // Unlike the real cards, all virtual slots are copied, including those past vcardnum. The count
  // alone tells which are in use.
  for (std::size_t k = 0; k < config::kMaxVirtualCards; ++k) {
    cfg_.vcardid[k] = r.virtual_type[k];
    cfg_.vcardset[k] = r.virtual_set[k];
    // strnlen stops after 127 characters, so a name without a terminating zero cannot make the
    // read run on.
    cfg_.vcardname[k] = std::string(r.virtual_name[k], strnlen(r.virtual_name[k], 127));
  }
  rebuild_config();
}

void CardConfigDialog::add_ecat() {
  // Asked before the adapter dialog opens, so the user is not made to choose an adapter only to be
  // refused.
  if (rt_running_()) {
    show_box(this, QStringLiteral("RT started, stop first."));
    return;
  }
  std::string name = add_ecat_();
  if (name.empty()) return;
  // A string_view need not end in a zero, so its length is passed on explicitly.
  add_virtual_card(link_, name, [this](std::string_view t) { show_box(this, QString::fromUtf8(t.data(), static_cast<int>(t.size()))); });
  rebuild_scan();
}

bool CardConfigDialog::eventFilter(QObject* o, QEvent* e) {
  if (right_press_on(scan_, o, e)) return true;
  if (o == scan_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    // The tree is rebuilt only when the link was changed. The key is swallowed in either case, so
    // the tree never handles Delete itself.
    if (tree_delete_key(link_, selection_of(scan_))) rebuild_scan();
    return true;
  }
  return QDialog::eventFilter(o, e);
}

void CardConfigDialog::context_menu(const QPoint& pos) {
  // Since right presses are swallowed, the selection is still the one from before the click: the
  // command acts on the selected item even when the menu opens over another.
  TreeSelection sel = selection_of(scan_);
  if (!tree_menu_applies(link_, sel)) return;
  int cmd = menu_chooser(pos);
  // rt_running_() is asked after the menu has closed, so the command is judged by the state at the
  // moment of the choice. A dismissed menu passes command 0.
  if (tree_menu_command(link_, sel, cmd, rt_running_(),
                        [this](std::string_view t) { show_box(this, QString::fromUtf8(t.data(), static_cast<int>(t.size()))); }))
    rebuild_scan();
}

void CardConfigDialog::accept() {
  // Messages of the write go to the main window's view.
  struct ReportView : rtlink::MessageView {
    // A reference, so the messages go to whatever report holds when Ok is pressed. The view lives
    // only for this call; without a report function its messages are dropped.
    std::function<void(std::string_view)>& f;
    explicit ReportView(std::function<void(std::string_view)>& fn) : f(fn) {}
    void add_ui_thread(std::string_view text) override {
      if (f) f(text);
    }
  } view(report);
  (void)config::write_card_configuration(cfg_, &view);
  // The dialog closes whether or not the write succeeded. A failure is told only through the view,
  // and cfg_ keeps its edits.
  QDialog::accept();
}

// ---------------------------------------------------------------- configuration

namespace {

using config::Config;

// How a configuration value reads from and goes to the Config.
struct Access {
  // Plain function pointers, so that captureless lambdas can fill constants. long long is the
  // common type that carries each setting between its widget and its member.
  long long (*get)(const Config&);
  void (*put)(Config&, long long);
};

// Makes the accessors for one Config member, named at compile time. The cast back to the member's
// own type does no checking, so the table's range must fit that type.
template <auto M>
constexpr Access member() {
  return {[](const Config& c) -> long long { return c.*M; },
          [](Config& c, long long v) { c.*M = static_cast<std::remove_reference_t<decltype(c.*M)>>(v); }};
}

// A new kind needs a case both in the ConfigDialog constructor, which makes the widget, and in
// read_field(), which reads it.
enum class Kind {
  kInteger,     // a whole number in [lo, hi] (lo > hi: any signed 32-bit number)
  kTenths,      // a number with one decimal in [lo / 10, hi / 10], held in tenths
  kKernelFile,  // the kernel file name: an editable list of the directory's *.kfm files
  kSwitch,      // a check box in the row below the fields
};

struct Field {
  // Must be unique in the table, because controls_ is keyed by it and a second field with the same
  // id would replace the first.
  int id;  // control id and object name
  Kind kind;
  const char* label;
  const char* hint;
  // Not used for kKernelFile and kSwitch, which have no range.
  long long lo, hi;
  Access value;
  // Hidden (and disabled) on screen; read before the others on "Ok".
  bool hidden = false;
};

// Its pointers are null and must not be called. The kernel file field can use it because its kind
// reads and writes kfmname directly.
constexpr Access kNoValue{nullptr, nullptr};
// Shown in MiB.
constexpr Access kMemory{[](const Config& c) -> long long { return c.memory / 1048576; },
                         [](Config& c, long long mb) { c.memory = mb * 1048576; }};
// Shown as a signed number.
constexpr Access kPassword{[](const Config& c) -> long long { return static_cast<std::int32_t>(c.operpassword); },
                           [](Config& c, long long v) { c.operpassword = static_cast<std::uint32_t>(v); }};

// The fields in screen order; check boxes last.
const Field kFields[] = {
    {1018, Kind::kInteger, "Total Memery", "mbytes", 32, 2000, kMemory},
    {1035, Kind::kKernelFile, "Kernel file", "", 0, 0, kNoValue},
    {1019, Kind::kTenths, "Cpu Usage", "%", 10, 2000, member<&Config::cpuusage>(), true},
    {1020, Kind::kInteger, "Hmi num", "1-4", 1, 4, member<&Config::hminum>()},
    {1021, Kind::kInteger, "Hmi size", "128k-100m", 128000, 100000000, member<&Config::hmisize>()},
    {1022, Kind::kInteger, "Kyvison Latin num", "1-8", 1, 8, member<&Config::kylatnum>()},
    {1023, Kind::kInteger, "Kyvision Latin size", "128k-100m", 128000, 100000000, member<&Config::kylatsize>()},
    {1024, Kind::kInteger, "Kar size", "128k-512m", 128000, 512000000, member<&Config::karsize>()},
    {1025, Kind::kInteger, "Task num", "2-30", 2, 30, member<&Config::tasknum>()},
    {1026, Kind::kInteger, "Array space", "128k-10m", 16000, 10240000, member<&Config::arrayspace>()},
    {1027, Kind::kInteger, "Kyobj num", "2048-16000", 2048, 16384, member<&Config::kyobjmax>()},
    {1028, Kind::kInteger, "Sub num", "256-10000", 256, 10000, member<&Config::submax>()},
    {1031, Kind::kInteger, "Com num", "0-8", 0, 8, member<&Config::comportmax>()},
    {1032, Kind::kInteger, "Eth num", "0-12", 0, 12, member<&Config::ethportmax>()},
    {1033, Kind::kInteger, "Ethcustom num", "0-12", 0, 12, member<&Config::ethcustommax>()},
    {1036, Kind::kInteger, "3Dsolid num", "16-512", 16, 512, member<&Config::solid3dmax>()},
    {1037, Kind::kInteger, "OperatorPassword", "", 1, 0, kPassword},
    {1029, Kind::kSwitch, "AutoRunApp", "", 0, 0, member<&Config::autorunapp>()},
    {1030, Kind::kSwitch, "AutoRunRT", "", 0, 0, member<&Config::autorunrt>()},
    {1034, Kind::kSwitch, "RtLogSave", "", 0, 0, member<&Config::rtlogsave>()},
};

// Reads the field's widget w into v; false (after telling the user) when
// its text is out of range.
bool read_field(QDialog* dialog, const Field& f, QWidget* w, Config& v) {
  // The widget must be of the class that the constructor made for this kind, as the casts below
  // are used without a null test. v is changed only when the field is accepted.
  switch (f.kind) {
    case Kind::kInteger: {
      auto* e = qobject_cast<QLineEdit*>(w);
      auto n = whole_number(e->text());
      // The operator password has lo 1 and hi 0, which marks it as unbounded; the limits then
      // become those of a signed 32-bit number.
      bool any = f.lo > f.hi;
      long long lo = any ? INT32_MIN : f.lo, hi = any ? INT32_MAX : f.hi;
      if (!n || *n < lo || *n > hi) {
        // The range is named only when a number was read and the field has one. For "Hmi num",
        // "abc" gives the plain integer message and "5" gives "between 1 and 4".
        show_box(dialog, !n || any ? QString::fromLatin1(kIntegerMessage) : int_range_message(lo, hi));
        e->setFocus();
        // Selecting the text lets the user type the new number straight over the bad one.
        e->selectAll();
        return false;
      }
      // put() also converts to the stored unit: 64 in the memory field becomes 64 * 1048576 =
      // 67108864.
      f.value.put(v, *n);
      return true;
    }
    case Kind::kTenths: {
      bool ok = false;
      double d = qobject_cast<QLineEdit*>(w)->text().trimmed().toDouble(&ok);
      // The table holds the limits in tenths too, so 10 and 2000 mean 1.0 and 200.0.
      const double lo = static_cast<double>(f.lo) / 10.0, hi = static_cast<double>(f.hi) / 10.0;
      if (!ok || d < lo || d > hi) {
        show_box(dialog, number_range_message(lo, hi));
        return false;
      }
      // Adding 0.5 before the cast rounds to the nearest tenth: 12.34 becomes 123.9 and is stored
      // as 123, 12.36 becomes 124.1 and is stored as 124. This works because the lower limit is
      // positive.
      f.value.put(v, static_cast<long long>(d * 10.0 + 0.5));
      return true;
    }
    case Kind::kKernelFile: {
      std::string kfm = qobject_cast<QComboBox*>(w)->currentText().toStdString();
      // A name that is too long is shortened without a message. The limit counts bytes of the
      // UTF-8 text, not characters.
      if (kfm.size() > config::kMaxKfmNameChars) kfm.resize(config::kMaxKfmNameChars);
      v.kfmname = kfm;
      return true;
    }
    case Kind::kSwitch:
      f.value.put(v, qobject_cast<QCheckBox*>(w)->isChecked() ? 1 : 0);
      return true;
  }
  return false;
}

}  // namespace

ConfigDialog::ConfigDialog(const config::Config& cfg, const std::string& exe_dir, QWidget* parent)
    : QDialog(parent), values_(cfg), exe_dir_(exe_dir) {
  setWindowTitle(QStringLiteral("Config"));
  auto* grid = new QGridLayout(this);
  auto* checks = new QHBoxLayout;
  int row = 0;
  // Puts label, widget and hint in one grid row and registers the widget, which is how control()
  // and accept() find it later.
  auto add_row = [&](const Field& f, QWidget* w) {
    w->setObjectName(QString::number(f.id));
    grid->addWidget(new QLabel(QString::fromLatin1(f.label)), row, 0);
    grid->addWidget(w, row, 1);
    grid->addWidget(new QLabel(QString::fromLatin1(f.hint)), row, 2);
    controls_[f.id] = w;
    if (f.hidden) {
      // The label and hint are hidden along with the widget. An explicit hide persists when the
      // dialog is shown, and the widget still holds its text for accept() to read.
      for (int c = 0; c < 3; ++c) grid->itemAtPosition(row, c)->widget()->setVisible(false);
      w->setEnabled(false);
    }
    ++row;
  };
  for (const Field& f : kFields) {
    switch (f.kind) {
      case Kind::kInteger:
        add_row(f, new QLineEdit(QString::number(f.value.get(cfg))));
        break;
      case Kind::kTenths:
        add_row(f, new QLineEdit(QString::number(static_cast<double>(f.value.get(cfg)) / 10.0, 'f', 1)));
        break;
      case Kind::kKernelFile: {
        // The list is filled afresh each time it drops down.
        auto* combo = new DropDownBox([this] { fill_kernel_files(); });
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::InsertAlphabetically);
        combo->setEditText(QString::fromStdString(cfg.kfmname));
        add_row(f, combo);
        // Must follow add_row(), since fill_kernel_files() finds the combo box through controls_
        // and does nothing before it is registered.
        fill_kernel_files();
        // Set again because adding items to an empty combo box can make one current and so replace
        // the edit text with a file name.
        combo->setEditText(QString::fromStdString(cfg.kfmname));
        break;
      }
      case Kind::kSwitch: {
        auto* c = new QCheckBox(QString::fromLatin1(f.label));
        c->setChecked(f.value.get(cfg) != 0);
        c->setObjectName(QString::number(f.id));
        // Check boxes bypass add_row(), as they share one row and carry their own label, so they
        // are registered by hand here.
        controls_[f.id] = c;
        checks->addWidget(c);
        break;
      }
    }
  }
  grid->addLayout(checks, row++, 0, 1, 3);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok->setObjectName(QStringLiteral("ok"));
  connect(buttons, &QDialogButtonBox::accepted, this, &ConfigDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ConfigDialog::reject);
  grid->addWidget(buttons, row, 0, 1, 3);
}

// Gives nullptr for an unknown id. set_text() relies on this: a cast of nullptr is again nullptr,
// so unknown ids and check boxes are ignored.
QWidget* ConfigDialog::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void ConfigDialog::set_text(int id, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(control(id))) e->setText(text);
  else if (auto* c = qobject_cast<QComboBox*>(control(id))) c->setEditText(text);
}

// Adds the files found since the last call. Entries already in the list stay, even when their file
// has gone.
void ConfigDialog::fill_kernel_files() {
  auto* combo = qobject_cast<QComboBox*>(control(1035));
  if (!combo) return;
  QDir dir(QString::fromStdString(exe_dir_));
  const QStringList found = dir.entryList({QStringLiteral("*.kfm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : found) {
    bool held = false;
    // An entry counts as held when it begins with the file name, ignoring case: with "Main.kfm"
    // listed, "main.KFM" is not added again.
    for (int i = 0; i < combo->count() && !held; ++i)
      held = combo->itemText(i).startsWith(name, Qt::CaseInsensitive);
    if (!held) combo->addItem(name);
  }
  // addItem() appends whatever the insert policy says, as that governs only text entered by the
  // user, so the order has to be restored here.
  combo->model()->sort(0);
}

void ConfigDialog::accept() {
  // Reading goes into a copy, so a refused field leaves values_ untouched even when earlier fields
  // were good. Starting from values_ keeps the settings that have no field in the table.
  config::Config v = values_;
  // The hidden fields first, then the others in table order; the first
  // field out of range stops the reading.
  for (bool hidden : {true, false})
    for (const Field& f : kFields)
      if (f.hidden == hidden && !read_field(this, f, control(f.id), v)) return;
  values_ = v;
  QDialog::accept();
}

// ---------------------------------------------------------------- second instance

InstanceErrorDialog::InstanceErrorDialog(QWidget* parent) : QDialog(parent) {
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel(QStringLiteral("Already Exist An Instance!")));
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lay->addWidget(buttons);
  // The first title shows the full count of 3, because the timer fires for the first time only
  // after a second.
  setWindowTitle(QStringLiteral("Error Exit(%1s)").arg(count_));
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &InstanceErrorDialog::tick);
  timer_->start(1000);
}

// From 3 the titles run 2s, 1s, 0s, and the third step closes the dialog, about three seconds
// after it was made. Running out has the same result as Ok.
void InstanceErrorDialog::tick() {
  --count_;
  setWindowTitle(QStringLiteral("Error Exit(%1s)").arg(count_));
  if (count_ <= 0) {
    // Stopped before accepting, so that no further step can follow and take the count below zero.
    timer_->stop();
    accept();
  }
}

// Calls QMessageBox directly, so replacing message_box_fn() has no effect on this box.
void show_about(QWidget* parent) {
  QMessageBox::about(parent, QStringLiteral("about Vantrel420"),
                     QStringLiteral("Vantrel420\nRT host for the real-time motion controller"));
}

}  // namespace shell::gui
