// The library's version, as the build gives it. Kept out of every layer so that a version bump rebuilds
// one file.
namespace tvh {
extern const char kLibraryVersion[] = "0.1.0";
}  // namespace tvh
