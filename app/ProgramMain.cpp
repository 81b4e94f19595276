#include "ProgramMain.h"

#include "TessarineApp.h"
#include "krosigmoid.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM (a desktop session ending) and SIGINT end the program the way closing its window does. The
// handler only writes a byte to one end of a socket pair; the event loop reads the other end and
// closes the windows, so the unsaved-profile question and the choosers' saved state still happen.
int signalFds[2] = {-1, -1};
QSocketNotifier* signalNotifier = nullptr;

extern "C" void OnTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalFds[0], &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Installs the handlers and the notifier that reacts to them; false (and nothing installed) when the
// socket pair cannot be made.
bool InstallTerminationHandlers(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) return false;
    for (const int fd : signalFds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    signalNotifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(signalNotifier, &QSocketNotifier::activated, &app, []() {
        char buffer[16];
        while (::read(signalFds[1], buffer, sizeof buffer) > 0) {}
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kSignals) ::sigaction(sig, &action, nullptr);
    return true;
}

// Back to the default action once the event loop is over, so a signal during shut-down ends the
// process at once; then the notifier and the socket pair go.
void RemoveTerminationHandlers()
{
    for (const int sig : kSignals) ::signal(sig, SIG_DFL);
    delete signalNotifier;
    signalNotifier = nullptr;
    for (int& fd : signalFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace

int runPravelle(int& argc, char** argv, const std::function<void(TessarineApp&)>& started)
{
    // The Qt resources need no registering here: they are compiled into an object library linked
    // into the program itself, whose static initialiser registers them before main runs (and whose
    // destructor releases them at exit).

    // The results are not checked: without either plug-in the program still runs.
    kroPlugin(kroThreadedExtensions(-1, 0));
    kroPlugin(kroSigmoidals());

    TessarineApp app(argc, argv);
    const bool handlers = InstallTerminationHandlers(app);
    if (started) started(app);
    const int result = app.exec();
    if (handlers) RemoveTerminationHandlers();

    kroUnregisterPlugins();
    return result;
}
