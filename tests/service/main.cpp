// kq_service: the local service on 127.0.0.1 for running the client by hand
// and for scripts. Prints where each part listens and runs until SIGINT or
// SIGTERM.
#include "BackendServer.h"
#include "MessageServer.h"
#include "ServiceOptions.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kqservice::ServiceOptions options;
    std::string error;
    if (!kqservice::ServiceOptions::Parse(args, options, error)) {
        std::fprintf(stderr, "kq_service: %s\n%s", error.c_str(), kqservice::ServiceOptions::Usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kqservice::ServiceOptions::Usage().c_str(), stdout);
        return 0;
    }

    // Every message-server connection holds descriptors: take all the open
    // files the system grants this process, not just the default share.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Block the stop signals before any server thread exists, so every
    // thread inherits the mask and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kqservice::BackendServer backend;
    if (!backend.StartHttp(options.httpPort)) {
        std::fprintf(stderr, "kq_service: back end HTTP on 127.0.0.1:%u: %s\n", options.httpPort,
                     backend.LastError().c_str());
        return 1;
    }
    if (!backend.StartHttps(options.httpsPort)) {
        std::fprintf(stderr, "kq_service: back end HTTPS on 127.0.0.1:%u: %s\n", options.httpsPort,
                     backend.LastError().c_str());
        return 1;
    }
    std::printf("back end (http):  %s\n", backend.HttpUrl().c_str());
    std::printf("back end (https): %s\n", backend.HttpsUrl().c_str());
    std::printf("https certificate: %s\n", backend.CertificateFile().c_str());
    // The message server is not vital to the back end: when its port is
    // taken the rest still runs.
    kqservice::MessageServer messages;
    if (messages.Start(options.wsPort)) {
        std::printf("message server:   %s\n", messages.Url().c_str());
    } else {
        std::fprintf(stderr, "kq_service: message server on 127.0.0.1:%u not started: %s\n", options.wsPort,
                     messages.LastError().c_str());
    }
    std::printf("running; stop with Ctrl+C (SIGINT) or SIGTERM\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::printf("stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);
    messages.Stop();
    backend.Stop();
    return 0;
}
