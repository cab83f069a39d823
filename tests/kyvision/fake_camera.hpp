// aravis's fake GigE Vision camera as a child process on the loopback
// interface, for the camera tests and the camera benchmark. Discovery on
// loopback finds it without a network of its own. Only one can answer on
// 127.0.0.1 (the control port is fixed), so a start waits for a camera that
// another run may still be closing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kyvision/kyvision.h"

namespace kytest {

class FakeGvCamera {
public:
    static constexpr const char* kProgram = "/usr/bin/arv-fake-gv-camera-0.8";

    ~FakeGvCamera() { stop(); }

    static bool installed() { return access(kProgram, X_OK) == 0; }

    // Starts the camera and scans until the library lists it (at most
    // timeoutMs); false when it never shows up.
    bool start(const std::string& serial, int timeoutMs = 10000) {
        serial_ = serial;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (pid_ <= 0 || !running()) spawn();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (running() && (index_ = find()) >= 0) return true;
        }
        return false;
    }

    // The camera's number in the library's list, -1 when not listed.
    int find() const {
        if (ky_cam_scan(0) != 0) return -1;
        int32_t n = 0;
        ky_cam_count(&n);
        for (int32_t i = 0; i < n; ++i) {
            char info[512];
            if (ky_cam_getInfo(i, info, sizeof info) == 0 &&
                std::strstr(info, (";serial=" + serial_ + ";").c_str()) != nullptr)
                return i;
        }
        return -1;
    }
    int index() const { return index_; }
    const std::string& serial() const { return serial_; }

    // Ends the process at once, as a camera whose power goes.
    void kill() { stop(SIGKILL); }
    void stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void spawn() {
        if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(kProgram, kProgram, "-i", "127.0.0.1", "-s", serial_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    pid_t pid_ = -1;
    int index_ = -1;
    std::string serial_;
};

}  // namespace kytest
