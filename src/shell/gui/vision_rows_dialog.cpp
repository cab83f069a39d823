#include "shell/gui/vision_rows_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "shell/host_context.hpp"

namespace shell::gui {

namespace {

constexpr int kRowRole = Qt::UserRole;
constexpr int kElementRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole + 2;

QTreeWidgetItem* make_item(const QString& label, const vision::Summary& s, std::int32_t row, std::int32_t element) {
  auto* it = new QTreeWidgetItem;
  it->setText(0, label);
  it->setText(1, QString::fromStdString(s.kind));
  it->setText(2, QString::fromStdString(s.text));
  it->setData(0, kRowRole, row);
  it->setData(0, kElementRole, element);
  it->setData(0, kTypeRole, s.type);
  return it;
}

// Elements of a list below its item; elements of elements are shown but
// not selectable (a picture shows a row or one element of its list).
void add_elements(QTreeWidgetItem* parent, const vision::Summary& s, std::int32_t row, bool top) {
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    auto* it = make_item(QStringLiteral("[%1]").arg(i), s.elements[i], row, top ? static_cast<std::int32_t>(i) : -2);
    if (!top) it->setFlags(it->flags() & ~Qt::ItemIsSelectable);
    parent->addChild(it);
    add_elements(it, s.elements[i], row, false);
  }
  if (s.count > static_cast<std::int64_t>(s.elements.size()) && !s.elements.empty()) {
    auto* more = new QTreeWidgetItem;
    more->setText(0, QStringLiteral("… %1 more").arg(s.count - static_cast<std::int64_t>(s.elements.size())));
    more->setFlags(Qt::ItemIsEnabled);
    parent->addChild(more);
  }
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QGraphicsView(parent) {
  setScene(new QGraphicsScene(this));
  setDragMode(QGraphicsView::ScrollHandDrag);
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setMouseTracking(true);
  setBackgroundBrush(QColor(40, 40, 40));
}

void PictureView::set_image(const QImage& img) {
  // A picture of another size starts fitted into the view: whole pixels
  // when it is smaller, scaled down when it is larger.
  const bool fit = !item_ || item_->pixmap().size() != img.size() || !item_->isVisible();
  if (!item_) {
    item_ = scene()->addPixmap(QPixmap::fromImage(img));
    item_->setTransformationMode(Qt::FastTransformation);  // pixels stay pixels when zoomed
  } else {
    item_->setPixmap(QPixmap::fromImage(img));
  }
  item_->setVisible(true);
  scene()->setSceneRect(item_->boundingRect());
  if (fit && img.width() > 0 && img.height() > 0) {
    const double f = std::min(static_cast<double>(viewport()->width() - 4) / img.width(),
                              static_cast<double>(viewport()->height() - 4) / img.height());
    const double zoom = f >= 1 ? std::min(std::floor(f), 16.0) : f;
    resetTransform();
    if (zoom > 0) scale(zoom, zoom);
  }
}

void PictureView::clear_image() {
  if (item_) item_->setVisible(false);
}

void PictureView::wheelEvent(QWheelEvent* e) {
  const double f = e->angleDelta().y() > 0 ? 1.25 : 0.8;
  const double now = transform().m11();
  if ((f > 1 && now < 64) || (f < 1 && now > 1.0 / 64)) scale(f, f);
  e->accept();
}

void PictureView::mouseMoveEvent(QMouseEvent* e) {
  QGraphicsView::mouseMoveEvent(e);
  if (!hover || !item_ || !item_->isVisible()) return;
  QPointF p = mapToScene(e->position().toPoint());
  const QRectF r = item_->boundingRect();
  const int x = static_cast<int>(std::floor(p.x())), y = static_cast<int>(std::floor(p.y()));
  hover(x, y, r.contains(p));
}

VisionRowsDialog::VisionRowsDialog(HostContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Vision rows"));
  setObjectName(QStringLiteral("vision-rows"));
  auto* lay = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* refresh_b = new QPushButton(QStringLiteral("&Refresh"), this);
  refresh_b->setObjectName(QStringLiteral("refresh"));
  refresh_b->setAutoDefault(false);
  every_second_ = new QCheckBox(QStringLiteral("Every &second"), this);
  base_ = new QComboBox(this);
  base_->setObjectName(QStringLiteral("base"));
  bar->addWidget(refresh_b);
  bar->addWidget(every_second_);
  bar->addSpacing(16);
  bar->addWidget(new QLabel(QStringLiteral("Draw over:"), this));
  bar->addWidget(base_, 1);
  lay->addLayout(bar);

  auto* split = new QSplitter(this);
  tree_ = new QTreeWidget(split);
  tree_->setColumnCount(3);
  tree_->setHeaderLabels({QStringLiteral("Row"), QStringLiteral("Type"), QStringLiteral("Summary")});
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* right = new QWidget(split);
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  view_ = new PictureView(right);
  message_ = new QLabel(right);
  message_->setWordWrap(true);
  values_ = new QLabel(right);
  values_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rl->addWidget(view_, 1);
  rl->addWidget(message_);
  rl->addWidget(values_);
  split->addWidget(tree_);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  lay->addWidget(split, 1);
  resize(980, 560);
  split->setSizes({420, 560});

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &VisionRowsDialog::refresh);
  connect(every_second_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) timer_->start(1000);
    else timer_->stop();
  });
  connect(refresh_b, &QPushButton::clicked, this, &VisionRowsDialog::refresh);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &VisionRowsDialog::show_selection);
  connect(base_, &QComboBox::currentIndexChanged, this, [this](int) { show_selection(); });
  view_->hover = [this](int x, int y, bool inside) { values_->setText(inside ? values_text(x, y) : QString()); };
  refresh();
}

QString VisionRowsDialog::message() const { return message_->text(); }

QString VisionRowsDialog::values_text(int x, int y) const {
  const std::int32_t sx = x * picture_.step, sy = y * picture_.step;
  std::vector<double> v = picture_.values_at(sx, sy);
  if (v.empty()) return {};
  QString t = QStringLiteral("column %1, row %2:").arg(sx).arg(sy);
  for (double d : v) t += QStringLiteral(" %1").arg(d, 0, 'g', 6);
  return t;
}

QTreeWidgetItem* VisionRowsDialog::item_of(std::int32_t row, std::int32_t element) const {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = tree_->topLevelItem(i);
    if (it->data(0, kRowRole).toInt() != row) continue;
    if (element < 0) return it;
    for (int k = 0; k < it->childCount(); ++k)
      if (it->child(k)->data(0, kElementRole).toInt() == element) return it->child(k);
  }
  return nullptr;
}

void VisionRowsDialog::refresh() {
  std::vector<vision::RowEntry> rows;
  std::string why;
  vision::Inspector inspector(ctx_.vision);
  const vision::Outcome o = inspector.rows(rows, why);
  // What was selected and drawn over stays so.
  std::vector<std::pair<std::int32_t, std::int32_t>> selected;
  for (QTreeWidgetItem* it : tree_->selectedItems())
    selected.emplace_back(it->data(0, kRowRole).toInt(), it->data(0, kElementRole).toInt());
  const std::int32_t base = base_->currentData().isValid() ? base_->currentData().toInt() : -1;

  QSignalBlocker b1(tree_), b2(base_);
  tree_->clear();
  base_->clear();
  base_->addItem(QStringLiteral("the selected image"), -1);
  if (o != vision::Outcome::ok) {
    message_->setText(QString::fromStdString(why));
    view_->clear_image();
    return;
  }
  for (const vision::RowEntry& e : rows) {
    QString label = QString::number(e.row);
    if (e.list_row >= 0) label += QStringLiteral(" → %1[%2]").arg(e.list_row).arg(e.element);
    auto* it = make_item(label, e.object, e.row, -1);
    if (e.busy) it->setForeground(2, QBrush(Qt::gray));
    tree_->addTopLevelItem(it);
    add_elements(it, e.object, e.row, true);
    if (e.object.type == KY_TYPE_IMAGE && !e.object.figures.empty())
      base_->addItem(QStringLiteral("row %1 (%2)").arg(e.row).arg(QString::fromStdString(e.object.text)), e.row);
  }
  if (rows.empty()) message_->setText(QStringLiteral("No row holds an object."));
  int bi = base_->findData(base);
  base_->setCurrentIndex(bi >= 0 ? bi : 0);
  for (auto [row, element] : selected)
    if (QTreeWidgetItem* it = item_of(row, element)) it->setSelected(true);
  b1.unblock();
  b2.unblock();
  show_selection();
}

bool VisionRowsDialog::select(std::int32_t row, std::int32_t element) {
  QTreeWidgetItem* it = item_of(row, element);
  if (!it) return false;
  QSignalBlocker b(tree_);
  tree_->clearSelection();
  it->setSelected(true);
  tree_->scrollToItem(it);
  b.unblock();
  show_selection();
  return true;
}

void VisionRowsDialog::set_base(std::int32_t row) {
  int i = base_->findData(row);
  base_->setCurrentIndex(i >= 0 ? i : 0);
}

void VisionRowsDialog::show_selection() {
  std::vector<vision::RowRef> picked;
  std::vector<bool> is_image;
  for (QTreeWidgetItem* it : tree_->selectedItems()) {
    const int element = it->data(0, kElementRole).toInt();
    if (element < -1) continue;
    picked.push_back({it->data(0, kRowRole).toInt(), element});
    is_image.push_back(it->data(0, kTypeRole).toInt() == KY_TYPE_IMAGE);
  }
  if (picked.empty()) {
    view_->clear_image();
    message_->setText(tree_->topLevelItemCount() ? QStringLiteral("Select a row to see it.") : message_->text());
    return;
  }
  // The image drawn over: the chosen row, else the first selected image.
  const std::int32_t base_row = base_->currentData().toInt();
  vision::RowRef image{-1, -1};
  std::vector<vision::RowRef> overlays;
  if (base_row >= 0) image = {base_row, -1};
  for (std::size_t i = 0; i < picked.size(); ++i) {
    if (image.row < 0 && is_image[i]) {
      image = picked[i];
      continue;
    }
    if (picked[i].row == image.row && picked[i].element == image.element) continue;
    overlays.push_back(picked[i]);
  }
  if (image.row < 0) {
    view_->clear_image();
    message_->setText(QStringLiteral("Choose an image to draw over (\"Draw over\")."));
    return;
  }
  if (overlays.size() > vision::kMaxOverlays) overlays.resize(vision::kMaxOverlays);
  std::string why;
  vision::Inspector inspector(ctx_.vision);
  vision::Picture p;
  if (inspector.picture(image, overlays, kDisplayPixels, p, why) != vision::Outcome::ok) {
    picture_ = vision::Picture{};
    image_ = QImage();
    view_->clear_image();
    message_->setText(QString::fromStdString(why));
    return;
  }
  picture_ = std::move(p);
  image_ = QImage(picture_.rgb.data(), picture_.width, picture_.height, picture_.width * 3, QImage::Format_RGB888)
               .copy();
  view_->set_image(image_);
  QStringList lines;
  lines << QStringLiteral("%1 x %2").arg(picture_.source_width).arg(picture_.source_height) +
               (picture_.step > 1 ? QStringLiteral(", shown at 1/%1").arg(picture_.step) : QString());
  for (std::size_t k = 0; k < overlays.size(); ++k) {
    const QColor c(QRgb(vision::overlay_colour(k)));
    lines << QStringLiteral("<span style=\"color:%1\">■</span> row %2%3")
                 .arg(c.name())
                 .arg(overlays[k].row)
                 .arg(overlays[k].element >= 0 ? QStringLiteral("[%1]").arg(overlays[k].element) : QString());
  }
  for (const std::string& n : picture_.notes) lines << QString::fromStdString(n).toHtmlEscaped();
  message_->setText(lines.join(QStringLiteral("<br>")));
}

}  // namespace shell::gui
