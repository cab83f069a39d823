// The host's dialogs: password, adapter selection ("EthercatAdd"), card
// configuration ("CardConfig"), configuration ("Config"), the second-instance
// dialog and the about box.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/card_edit.hpp"
#include "shell/card_tree.hpp"
#include "shell/config/config.hpp"

class QLineEdit;
class QListWidget;
class QTreeWidget;
class QCheckBox;
class QEvent;
class QObject;
class QLabel;
class QTimer;

namespace shell::gui {

// The dialog framework's standard messages for number fields.
QString int_range_message(long long lo, long long hi);
QString number_range_message(double lo, double hi);
inline const char* kIntegerMessage = "Please enter an integer.";

// Fills a tree widget from tree items (item data in Qt::UserRole), roots expanded.
void fill_tree(QTreeWidget* tree, const std::vector<TreeItem>& roots);
// The current item of a card tree as the editing rules see it.
TreeSelection selection_of(QTreeWidget* tree);
// A combo box that refreshes its list before it drops down.
class DropDownBox : public QComboBox {
 public:
  explicit DropDownBox(std::function<void()> before_popup, QWidget* parent = nullptr);
  void showPopup() override;

 private:
  std::function<void()> before_popup_;
};

// The card trees act on the selected item: a right press must not make the
// item under the mouse current. true when e is such a press on the tree's
// viewport (the filter then swallows it; the context menu still comes).
bool right_press_on(QTreeWidget* tree, QObject* o, QEvent* e);

// How dialogs show their messages (tests replace it).
using BoxFn = std::function<void(QWidget* parent, const QString& text)>;
BoxFn& message_box_fn();
void show_box(QWidget* parent, const QString& text);

class PasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  int value() const { return value_; }
  QLineEdit* field() const { return field_; }
  void accept() override;

 private:
  QLineEdit* field_;
  int value_ = 0;
};

class EthercatAddDialog : public QDialog {
  Q_OBJECT
 public:
  EthercatAddDialog(const std::vector<AdapterInfo>& adapters, QWidget* parent = nullptr);
  std::string result_name() const { return result_; }
  QListWidget* list() const { return list_; }
  void accept() override;
  void reject() override;

 private:
  QListWidget* list_;
  std::vector<std::string> names_;
  std::string result_;
};

class CardConfigDialog : public QDialog {
  Q_OBJECT
 public:
  // adapters: the driver's list (for ",Lost"); add_ecat runs the adapter
  // dialog and returns a name (empty: none); rt_running for the refusals.
  CardConfigDialog(rtlink::Link& link, config::Config& cfg, std::function<std::vector<AdapterInfo>()> adapters,
                   std::function<std::string()> add_ecat, std::function<bool()> rt_running,
                   QWidget* parent = nullptr);
  QTreeWidget* scan_list() const { return scan_; }
  QTreeWidget* config_list() const { return config_list_; }
  void copy_cards();    // "--->"
  void add_ecat();      // "AddEcat"
  void rebuild_scan();
  void rebuild_config();
  void accept() override;
  // Card tree editing of the scan list; menu(cmd chooser) is replaceable for tests.
  std::function<int(const QPoint&)> menu_chooser;
  // Where a failed write of the configuration file is reported (the main
  // window's message view).
  std::function<void(std::string_view)> report;
  bool eventFilter(QObject* o, QEvent* e) override;
  void context_menu(const QPoint& pos);

 private:
  rtlink::Link& link_;
  config::Config& cfg_;
  std::function<std::vector<AdapterInfo>()> adapters_;
  std::function<std::string()> add_ecat_;
  std::function<bool()> rt_running_;
  QTreeWidget* scan_;
  QTreeWidget* config_list_;
};

class ConfigDialog : public QDialog {
  Q_OBJECT
 public:
  ConfigDialog(const config::Config& cfg, const std::string& exe_dir, QWidget* parent = nullptr);
  // The edited values (valid after accept).
  const config::Config& values() const { return values_; }
  // Field by control id (1018..1037), for tests.
  QWidget* control(int id) const;
  void set_text(int id, const QString& text);
  void accept() override;
  void fill_kernel_files();

 private:
  config::Config values_;
  std::string exe_dir_;
  std::map<int, QWidget*> controls_;
};

class InstanceErrorDialog : public QDialog {
  Q_OBJECT
 public:
  explicit InstanceErrorDialog(QWidget* parent = nullptr);
  int count() const { return count_; }
  void tick();  // one timer step

 private:
  QTimer* timer_;
  int count_ = 3;
};

void show_about(QWidget* parent);

}  // namespace shell::gui
