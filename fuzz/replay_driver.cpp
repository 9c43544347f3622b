// Replays a fuzz target's corpus when the compiler has no libFuzzer: every file
// named on the command line (or found in a named directory) is fed to the
// target once. A crash or sanitizer report fails the run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += replay_file(argv[i]);
            ++files;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (!dir) return 1;
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            failures += replay_file(std::string(argv[i]) + "/" + e->d_name);
            ++files;
        }
        closedir(dir);
    }
    std::printf("replayed %d input(s)\n", files);
    return failures == 0 && files > 0 ? 0 : 1;
}
