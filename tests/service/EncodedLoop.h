// A stretch of the game-like picture (GameMachine::GamePicture) encoded once,
// which the game machine then sends over and over, each frame at its due
// time. Encoding 1920x1080 live at 60 frames a second takes more than this
// machine's spare cores (H.265 most of all), so a game machine that encoded
// live would measure its own encoder instead of the PC; with the stretch
// encoded beforehand, sending a frame costs a copy.
//
// Encoder settings (the same for the live WebRTC link of the game machine):
// H.264: x264 tune=zerolatency speed-preset=ultrafast, bitrate 4000 kbit/s,
// a key frame every 60 frames, no B-frames, constrained baseline profile;
// H.265: x265 tune=zerolatency speed-preset=ultrafast, bitrate 4000 kbit/s,
// a key frame every 60 frames, no B-frames. Threads: the encoders' own
// choice (all cores). Both give Annex B byte streams, one access unit per
// frame; the first frame of the stretch is a key frame with its parameter
// sets, so the stretch can start again after its last frame.
//
// Not thread-safe; Encode blocks until done, failed, stalled or stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kqservice {

class EncodedLoop {
public:
    struct Frame {
        std::vector<uint8_t> bytes;  // one access unit, Annex B
        bool key = false;
    };

    // Encodes `frames` pictures of width x height at `fps` (the picture of
    // frame i is the one at i / fps seconds); frames should be a multiple of
    // the key-frame distance (60) so that the stretch starts again on a key
    // frame. False (and no frames) when GStreamer or the encoder is missing
    // or fails, when no picture goes in and no frame comes out for the stall
    // deadline, or when *stop turns true (checked several times a second);
    // LastError() then says why.
    bool Encode(bool h265, int width, int height, int fps, int frames, const std::atomic<bool>* stop = nullptr);
    const std::string& LastError() const { return m_error; }
    // How long an encode may go without progress before it gives up
    // (default two minutes: a frame takes far less even on a loaded machine).
    void SetStallDeadline(std::chrono::milliseconds deadline) { m_stallDeadline = deadline; }

    const std::vector<Frame>& Frames() const { return m_frames; }
    bool H265() const { return m_h265; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Fps() const { return m_fps; }

    // The encoder and its settings as a GStreamer description (from its
    // input to its Annex B output), for the benchmarks that encode the same.
    static std::string EncoderDescription(bool h265);
    static constexpr int kKeyFrameDistance = 60;

private:
    std::vector<Frame> m_frames;
    std::string m_error;
    std::chrono::milliseconds m_stallDeadline{120000};
    bool m_h265 = false;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 0;
};

}  // namespace kqservice
