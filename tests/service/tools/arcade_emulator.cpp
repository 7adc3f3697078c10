// The stand-in emulator that the arcade tests and scripts/run start as
// "arcade/arcade.exe". It writes what it was started with into
// "emulator-record.txt" in its working folder (written whole under another
// name, then renamed, so a reader never sees half of it):
//   pid=<its process id>
//   cwd=<its working folder>
//   arg=<each argument, in order>
// Started with "-window" on an X display (as the client starts it), it then
// shows a small window of its own, titled "arcade stand-in: <game key>", as
// a real emulator shows its game: closing that window ends it (exit code 0).
// Without a display it shows nothing. Either way a signal ends it as well
// (its default action: the window library's own signal handlers are off).
#include <unistd.h>

#include <SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs the window until the player closes it; false when no window could be
// shown at all.
bool RunWindow(const std::string& gameKey) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    const std::string title = "arcade stand-in: " + gameKey;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer) {
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }
    const auto draw = [&] {
        // A dark screen with a lighter panel: plainly a window of its own.
        SDL_SetRenderDrawColor(renderer, 24, 28, 40, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 90, 140, 200, 255);
        const SDL_Rect panel{40, 60, 240, 120};
        SDL_RenderFillRect(renderer, &panel);
        SDL_RenderPresent(renderer);
    };
    draw();
    bool open = true;
    while (open) {
        SDL_Event event;
        if (!SDL_WaitEvent(&event)) break;
        if (event.type == SDL_QUIT) open = false;
        if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) draw();
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    char cwd[PATH_MAX] = {0};
    if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
    std::string text = "pid=" + std::to_string(getpid()) + "\ncwd=" + cwd + "\n";
    bool windowed = false;
    std::string gameKey;
    for (int i = 1; i < argc; ++i) {
        text += std::string("arg=") + argv[i] + "\n";
        if (std::strcmp(argv[i], "-window") == 0) {
            windowed = true;
        } else {
            gameKey = argv[i];
        }
    }
    FILE* f = std::fopen("emulator-record.txt.part", "w");
    if (f == nullptr) return 3;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (std::rename("emulator-record.txt.part", "emulator-record.txt") != 0) return 4;
    const char* display = getenv("DISPLAY");
    if (windowed && display != nullptr && *display != '\0' && RunWindow(gameKey)) return 0;
    for (;;) pause();
}
