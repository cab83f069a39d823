// The vision rows dialog: the vision object table's occupied rows (row,
// type, summary; lists with their elements), refreshed on demand or every
// second, and the selected rows shown: an image with zoom (wheel), pan
// (drag) and the values under the cursor; regions, contours, lists of them
// and match results drawn over a chosen image row, each selected row in
// its own colour. It reads through the vision inspector and never writes
// a row.
#pragma once
#include <QDialog>
#include <QGraphicsView>
#include <QImage>

#include "vision/inspector.hpp"

class QCheckBox;
class QComboBox;
class QGraphicsPixmapItem;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace shell {
class HostContext;
}

namespace shell::gui {

// The picture: wheel zooms around the cursor, dragging pans; reports the
// picture pixel under the cursor.
class PictureView : public QGraphicsView {
 public:
  explicit PictureView(QWidget* parent);
  void set_image(const QImage& img);
  void clear_image();
  std::function<void(int x, int y, bool inside)> hover;

 protected:
  void wheelEvent(QWheelEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  QGraphicsPixmapItem* item_ = nullptr;
};

class VisionRowsDialog : public QDialog {
 public:
  // Pictures larger than this are scaled down for display.
  static constexpr std::int64_t kDisplayPixels = std::int64_t{4} << 20;

  VisionRowsDialog(HostContext& ctx, QWidget* parent);
  // Reads the rows again (the button, and every second when chosen).
  void refresh();
  // Selects a row (element -1) or a list element and shows the selection.
  bool select(std::int32_t row, std::int32_t element = -1);
  // The image row the selection is drawn over (-1: the selected image).
  void set_base(std::int32_t row);
  QTreeWidget* tree() const { return tree_; }
  const QImage& image() const { return image_; }
  const vision::Picture& picture() const { return picture_; }
  QString message() const;
  // The status line's text for a picture pixel (what the cursor shows).
  QString values_text(int x, int y) const;

 private:
  void show_selection();
  QTreeWidgetItem* item_of(std::int32_t row, std::int32_t element) const;

  HostContext& ctx_;
  QTreeWidget* tree_;
  QComboBox* base_;
  QCheckBox* every_second_;
  PictureView* view_;
  QLabel* message_;
  QLabel* values_;
  QTimer* timer_;
  QImage image_;
  vision::Picture picture_;
};

}  // namespace shell::gui
