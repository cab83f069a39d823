// The statistics dialog: the kernel's state, the services' counters and
// every host call and vision command with its count and run times, as a
// table refreshed once a second.
#pragma once
#include <QDialog>

class QLabel;
class QTableWidget;
class QTimer;

namespace shell {
class HostContext;
}

namespace shell::gui {

class StatsDialog : public QDialog {
 public:
  StatsDialog(HostContext& ctx, QWidget* parent);
  // Reads the statistics again (the timer calls it every second).
  void refresh();
  QTableWidget* table() const { return table_; }

 private:
  HostContext& ctx_;
  QLabel* state_;
  QTableWidget* table_;
  QTimer* timer_;
};

}  // namespace shell::gui
