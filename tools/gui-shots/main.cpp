// gui-shots OUTDIR: runs the host's main window (as rthost does) against
// the development driver named by $RT_DRIVER_DIR, waits until the kernel
// runs and has printed a few lines, then saves OUTDIR/main-window.png,
// OUTDIR/config-dialog.png, OUTDIR/statistics-dialog.png and
// OUTDIR/vision-rows-dialog.png (the demonstration's rows, the largest
// part's picture shown).
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "platform/paths.hpp"
#include "rtlink/link.hpp"
#include "shell/gui/dialogs.hpp"
#include "shell/gui/main_window.hpp"
#include "shell/gui/stats_dialog.hpp"
#include "shell/gui/vision_rows_dialog.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui-shots OUTDIR [--home DIR]\n");
    return 2;
  }
  if (argc >= 4 && std::string(argv[2]) == "--home") platform::set_home(argv[3]);
  QApplication app(argc, argv);
  QString out = QString::fromLocal8Bit(argv[1]);
  shell::gui::MainWindow win(false);
  win.initialise();
  win.showNormal();
  win.resize(720, 520);
  int rc = 1;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    bool running = win.host().link().rt_running.load();
    if (!(running && clock.elapsed() > 4500) && clock.elapsed() < 20000) return;
    poll.stop();
    if (!running) {
      std::fprintf(stderr, "gui-shots: the kernel did not start\n");
      app.quit();
      return;
    }
    bool ok = win.grab().save(out + "/main-window.png");
    shell::gui::ConfigDialog dlg(win.host().cfg(), platform::executable_dir(), &win);
    dlg.show();
    dlg.adjustSize();
    QApplication::processEvents();
    ok = dlg.grab().save(out + "/config-dialog.png") && ok;
    dlg.hide();
    shell::gui::StatsDialog stats(win.host().ctx(), &win);
    stats.show();
    QApplication::processEvents();
    ok = stats.grab().save(out + "/statistics-dialog.png") && ok;
    stats.hide();
    shell::gui::VisionRowsDialog rows(win.host().ctx(), &win);
    rows.show();
    // row 11: the demonstration's picture of the largest part
    if (!rows.select(11)) std::fprintf(stderr, "gui-shots: the vision rows hold no row 11\n");
    QApplication::processEvents();
    ok = rows.grab().save(out + "/vision-rows-dialog.png") && ok;
    rows.hide();
    win.host().shutdown();
    rc = ok ? 0 : 1;
    app.quit();
  });
  poll.start(100);
  app.exec();
  return rc;
}
