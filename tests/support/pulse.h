// A private PulseAudio server for tests that play sound: one null sink (a
// sound card that plays into nothing) whose monitor can be recorded, so a
// test hears exactly what the game played. More devices (a remapped sink that
// plays into one channel of it, a source that records one channel of it, as
// the voice test's microphone) are loaded with load_module. Started by the constructor in its
// own runtime directory, stopped by the destructor (and, should the test
// process die, by the kernel with it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ktr_test {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return pid_ > 0; }
    // Why it did not start (with the server's own output).
    const std::string& error() const { return error_; }
    // The environment a child needs to reach this server ("NAME=value").
    std::vector<std::string> env() const;
    // Points this process at the server too, for sound played in-process.
    void use_in_this_process() const;
    // Loads a module ("module-remap-source source_name=mic master=null.monitor ..."). True when loaded.
    bool load_module(const std::string& args);

    // Records the sink's monitor (16-bit stereo, 44.1 kHz) into a WAV file
    // until stop_recording. The recorder is running when this returns true;
    // the last second or two before the stop may not reach the file, so let
    // the sound end well before.
    bool start_recording(const std::string& wav_path);
    bool stop_recording();

private:
    std::string dir_;
    pid_t pid_ = -1;
    pid_t recorder_ = -1;
    std::string error_;
};

// Reads a 16-bit PCM stereo WAV into its two channels (-1..1). A header whose
// data size is not filled in yet (a recording still running) is read to the
// end of the file.
bool read_stereo_wav(const std::string& path, std::vector<float>* left, std::vector<float>* right);

}  // namespace ktr_test
