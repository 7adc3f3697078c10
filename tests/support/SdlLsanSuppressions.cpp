// For the test programs that start SDL (linked in as a source). SDL is
// initialised once per process and never shut down (the library's design).
// Under Xvfb without a session bus, libdbus keeps a buffer of its failed bus
// auto-launch; that and what the X and GL libraries under SDL hold at exit
// are not leaks of ours. Only those libraries are named here.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libGLX\n"
           "leak:libGLdispatch\n"
           "leak:libLLVM\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libglapi\n";
}
