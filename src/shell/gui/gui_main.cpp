#include "shell/gui/gui_main.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include "shell/control_socket.hpp"
#include "shell/gui/dialogs.hpp"
#include "shell/gui/main_window.hpp"

namespace shell {

int run_gui(int argc, char** argv, const RunOptions& o) {
  // SIGINT/SIGTERM: stop the kernel when it runs, then end. Blocked before
  // any thread exists, so that every thread leaves them to the signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  InstanceLock lock;
  LockResult locked = lock.acquire();
  if (locked.status == LockStatus::kFailed) {
    // Not a second instance: say what is wrong with the runtime directory.
    std::fprintf(stderr, "rthost: %s\n", locked.message.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("Error Exit"), QString::fromStdString(locked.message));
    return 1;
  }
  if (!locked) {
    gui::InstanceErrorDialog d;
    d.exec();
    control_request(kMsgActivate, 0, 0, control_socket_path(), 2000);
    return 1;
  }
  gui::MainWindow w(o.autorun_word);
  QSocketNotifier sig_notifier(sfd, QSocketNotifier::Read);
  QObject::connect(&sig_notifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo si;
    ssize_t r = ::read(sfd, &si, sizeof(si));
    (void)r;
    w.host().shutdown();
    app.quit();
  });
  w.initialise(o.driver_dir);
  int rc = app.exec();
  w.host().end_if_workers_stuck(rc);
  ::close(sfd);
  return rc;
}

}  // namespace shell
