#include "shell/gui/stats_dialog.hpp"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/host_context.hpp"
#include "shell/statistics.hpp"

namespace shell::gui {

namespace {
QString us(std::uint64_t ns) { return QString::number(static_cast<double>(ns) / 1000.0, 'f', 1); }
}  // namespace

StatsDialog::StatsDialog(HostContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Statistics"));
  setObjectName(QStringLiteral("statistics"));
  auto* lay = new QVBoxLayout(this);
  state_ = new QLabel(this);
  state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lay->addWidget(state_);
  table_ = new QTableWidget(0, 6, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Kind"), QStringLiteral("Number"), QStringLiteral("Name"),
                                     QStringLiteral("Count"), QStringLiteral("Longest µs"), QStringLiteral("Mean µs")});
  table_->verticalHeader()->setVisible(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  lay->addWidget(table_);
  resize(640, 420);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &StatsDialog::refresh);
  timer_->start(1000);
  refresh();
}

void StatsDialog::refresh() {
  Statistics s = collect_statistics(ctx_);
  QString head = QStringLiteral("Kernel %1, RT devices %2, up %3 s, vision workers %4")
                     .arg(s.kernel_running ? QStringLiteral("running") : QStringLiteral("stopped"))
                     .arg(s.cards)
                     .arg(s.uptime_s)
                     .arg(s.vision_workers);
  for (const ServiceStats& svc : s.services) {
    if (svc.counters.empty()) continue;
    head += QStringLiteral("\n%1:").arg(QString::fromStdString(svc.name));
    for (const auto& [name, value] : svc.counters)
      head += QStringLiteral(" %1 %2").arg(QString::fromStdString(name)).arg(value);
  }
  state_->setText(head);
  table_->setRowCount(static_cast<int>(s.host_calls.size() + s.vision_commands.size()));
  int row = 0;
  auto put = [&](const QString& kind, const CallStats& c) {
    const QString cells[] = {kind,
                             QString::number(c.number),
                             QString::fromStdString(c.name),
                             QString::number(c.count),
                             us(c.longest_ns),
                             us(c.mean_ns)};
    for (int col = 0; col < 6; ++col) {
      QTableWidgetItem* item = table_->item(row, col);
      if (!item) table_->setItem(row, col, item = new QTableWidgetItem);
      item->setText(cells[col]);
    }
    ++row;
  };
  for (const CallStats& c : s.host_calls) put(QStringLiteral("host call"), c);
  for (const CallStats& c : s.vision_commands) put(QStringLiteral("vision"), c);
  table_->resizeColumnsToContents();
}

}  // namespace shell::gui
