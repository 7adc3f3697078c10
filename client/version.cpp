// Keeps tervane_core non-empty while the client grows.
namespace tervane {
const char* BuildTag() { return "tervane"; }
}  // namespace tervane
