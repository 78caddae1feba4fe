/*
 * Builds the inputs the tests read: byte and shell helpers, a synthetic MIDI song and its
 * rendering, hand-made end-of-file tags, pictures that parse, and a VBRI header patched into an
 * MP3. Corpus is a process-wide singleton whose constructor makes a temporary folder and fills it
 * by running sox, lame and other encoders through make. make runs each command inside that folder,
 * runs none after the first failure, and keeps that failed command in error_. Flags record which
 * optional sources were found, so tests can check them before using the files made from them. The
 * destructor removes the folder unless QUINDLE_KEEP_TEST_FILES is set.
 */
#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quindle::test {

namespace fs = std::filesystem;

// Reads the whole file; when it cannot be opened, the stream yields nothing and the vector is
// empty.
ByteVector readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const ByteVector& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ByteVector textBytes(const std::string& text)
{
    return ByteVector(text.begin(), text.end());
}

ByteVector concat(std::initializer_list<ByteVector> parts)
{
    ByteVector all;
    for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// analyzeBytes records the stream's layout through options.layout; its own result is discarded and
// only that record is returned.
StreamLayout layoutOf(const ByteVector& bytes)
{
    StreamLayout layout;
    Options options;
    options.layout = &layout;
    analyzeBytes(bytes, options);
    return layout;
}

bool run(const std::string& command)
{
    // std::system returns the wait status, which is zero only when the shell ran and exited with
    // 0.
    return std::system(command.c_str()) == 0;
}

// Standard error is not captured, and the output is read to its end before pclose waits for the
// command. When popen fails, exitCode stays -1 and out stays empty; a command killed by a signal
// also gives -1.
Captured runCaptured(const std::string& command)
{
    Captured captured;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return captured;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) captured.out.append(buffer, got);
    const int status = pclose(pipe);
    captured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return captured;
}

std::string shellQuoted(const std::filesystem::path& path)
{
    std::string text = "'";
    // Each quote closes the quoted text, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    for (const char c : path.native()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// A position counts when another header sits frameLength bytes later, or one byte to either side.
// The last frame has none after it and is never counted, and frameLength must be at least 1.
std::vector<std::size_t> frameStarts(const ByteVector& bytes, std::uint8_t second, std::size_t frameLength)
{
    std::vector<std::size_t> starts;
    // The bound keeps the furthest read, at i + frameLength + 2, inside the vector.
    for (std::size_t i = 0; i + frameLength + 2 < bytes.size(); ++i) {
        const auto isHeader = [&](std::size_t at) { return bytes[at] == 0xFF && bytes[at + 1] == second; };
        if (isHeader(i) &&
            (isHeader(i + frameLength) || isHeader(i + frameLength - 1) || isHeader(i + frameLength + 1)))
            starts.push_back(i);
    }
    return starts;
}

namespace {

// A MIDI variable-length quantity: 7-bit groups, most significant first, with 0x80 set on every
// byte but the last. 480 is groups 96 and 3, written 0x83 0x60; five groups cover any 32-bit
// value.
void appendVariableLength(ByteVector& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (count-- > 0) out.push_back(static_cast<std::uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

void appendBigEndian(ByteVector& out, std::uint32_t value, int bytes)
{
    while (bytes-- > 0) out.push_back(static_cast<std::uint8_t>(value >> (8 * bytes)));
}

}  // namespace

// Events get absolute ticks, then are sorted and written as deltas. A bar is 4 × 480 = 1920 ticks,
// and the chords cycle every four bars.
void writeMidiSong(const fs::path& path, int bars, bool band)
{
    struct Event {
        std::uint32_t tick;
        std::uint8_t status, data1, data2;
    };
    constexpr std::uint32_t kTicksPerBeat = 480;
    constexpr std::uint8_t kDrums = 9;
    std::vector<Event> events{{0, 0xC0, 0, 0}, {0, 0xC1, 33, 0}, {0, 0xC2, 48, 0}};  // piano, bass, strings
    const auto note = [&](std::uint32_t tick, std::uint8_t channel, int key, int velocity, std::uint32_t length) {
        events.push_back({tick, std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(velocity)});
        events.push_back({tick + length, std::uint8_t(0x80 | channel), std::uint8_t(key), 0});
    };
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    for (int bar = 0; bar < bars; ++bar) {
        const std::uint32_t start = std::uint32_t(bar) * 4 * kTicksPerBeat;
        const int* chord = chords[bar % 4];
        // Chord notes end 10 ticks before the next bar; without `band`, only these soft piano
        // notes are written.
        for (int i = 0; i < 3; ++i) note(start, 0, chord[i], band ? 80 : 35, 4 * kTicksPerBeat - 10);
        if (!band) continue;
        for (int i = 0; i < 3; ++i) note(start, 2, chord[i] + 12, 60, 4 * kTicksPerBeat - 10);
        note(start, 1, chord[0] - 24, 100, 2 * kTicksPerBeat);
        note(start + 2 * kTicksPerBeat, 1, chord[0] - 24, 100, 2 * kTicksPerBeat);
        for (std::uint32_t beat = 0; beat < 4; ++beat) {
            const std::uint32_t tick = start + beat * kTicksPerBeat;
            note(tick, kDrums, beat % 2 ? 38 : 36, 110, 100);    // bass drum and snare
            note(tick, kDrums, 42, 90, 60);                      // closed hi-hat on the beat ...
            note(tick + kTicksPerBeat / 2, kDrums, 42, 70, 60);  // ... and between
            note(tick, kDrums, 51, 70, 200);                     // ride
        }
        if (bar % 4 == 0) note(start, kDrums, 49, 120, 400);  // crash
    }
    // The sort is stable, so events at the same tick keep the order they were pushed and the
    // program changes at tick 0 stay ahead of the first notes.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    ByteVector track;
    std::uint32_t last = 0;
    for (const Event& e : events) {
        appendVariableLength(track, e.tick - last);
        last = e.tick;
        track.push_back(e.status);
        track.push_back(e.data1);
        // Program changes (0xCn) carry one data byte, so data2 is left out.
        if ((e.status & 0xF0) != 0xC0) track.push_back(e.data2);
    }
    for (const std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);  // end of track
    ByteVector file = textBytes("MThd");
    // The header chunk's length is 6: the format (0), the track count (1) and the ticks per
    // quarter note follow.
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);  // one track
    appendBigEndian(file, 1, 2);
    appendBigEndian(file, kTicksPerBeat, 2);
    for (const char c : std::string("MTrk")) file.push_back(std::uint8_t(c));
    appendBigEndian(file, std::uint32_t(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    writeBytes(path, file);
}

bool renderMidi(const fs::path& midi, const fs::path& wav, double peakDb)
{
    const fs::path soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    // Runs nothing when the sound font or fluidsynth is missing. Otherwise fluidsynth renders at
    // 44.1 kHz and sox normalises the peak to peakDb, and either one failing makes ok false.
    if (!fs::exists(soundFont) || !run("command -v fluidsynth >/dev/null")) return false;
    const fs::path raw = wav.string() + ".raw.wav";
    const bool ok = run("fluidsynth -ni -q -r 44100 -F '" + raw.string() + "' " + soundFont.string() + " '" +
                        midi.string() + "' >/dev/null 2>&1 && sox -R '" + raw.string() + "' '" + wav.string() +
                        "' gain -n " + std::to_string(peakDb) + " 2>/dev/null");
    std::error_code ec;
    // The raw file is removed whatever the outcome; the error code keeps a failed removal from
    // throwing.
    fs::remove(raw, ec);
    return ok;
}

// "TAG", the title, zeros up to 127 bytes, then genre byte 12, for 128 bytes in all. A title over
// 124 bytes is cut by the resize.
ByteVector id3v1Tag(const std::string& title)
{
    ByteVector tag = concat({textBytes("TAG"), textBytes(title)});
    tag.resize(127, 0);
    tag.push_back(12);  // genre
    return tag;
}

ByteVector apeTag(bool header)
{
    // One item: value length 5 and flags 0 as little-endian 32-bit numbers, then the key, a NUL
    // and the five-byte value.
    const ByteVector item = concat({{5, 0, 0, 0, 0, 0, 0, 0}, textBytes("Title"), {0}, textBytes("Song!")});
    const auto le = [](std::uint32_t v) {
        return ByteVector{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    const std::uint32_t size = static_cast<std::uint32_t>(item.size() + 32);  // the items and the footer
    const std::uint32_t hasHeader = header ? 0x80000000u : 0;
    // Each block is 32 bytes: preamble, version 2000, size, item count 1, flags and 8 zero bytes.
    // Bit 31 (has a header) is set in both blocks; bit 29 marks the header block.
    const auto block = [&](std::uint32_t flags) {
        return concat({textBytes("APETAGEX"), le(2000), le(size), le(1), le(flags), ByteVector(8, 0)});
    };
    return concat({header ? block(hasHeader | 0x20000000u) : ByteVector{}, item, block(hasHeader)});
}

ByteVector lyrics3v1Tag()
{
    return textBytes("LYRICSBEGINSome words of the song\r\nand more of themLYRICSEND");
}

ByteVector lyrics3v2Tag()
{
    const ByteVector body = textBytes("LYRICSBEGININD00003110");
    char size[8];
    // The size of everything before it, in six digits: the body is 22 bytes, so 000022. The buffer
    // holds six digits and the terminator.
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return concat({body, textBytes(size), textBytes("LYRICS200")});
}

namespace {

ByteVector randomBytes(std::size_t count, std::uint32_t seed)
{
    ByteVector bytes(count);
    // A linear congruential generator: each byte is bits 16 to 23 of the next state, so one seed
    // always gives the same bytes. Unsigned overflow wraps.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    return bytes;
}

ByteVector be32Bytes(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

}  // namespace

ByteVector pngPicture(std::size_t size)
{
    // A chunk is its big-endian data length, type and data, then four zero bytes in the CRC field.
    const auto chunk = [](const char* type, const ByteVector& data) {
        return concat({be32Bytes(static_cast<std::uint32_t>(data.size())), textBytes(type), data, ByteVector(4, 0)});
    };
    ByteVector png = concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                             chunk("IHDR", concat({be32Bytes(2000), be32Bytes(2000), {8, 2, 0, 0, 0}}))});
    // The zlib header, then random bytes, split into IDAT chunks of at most 65536 bytes: a size of
    // 100000 gives 100002 bytes, in chunks of 65536 and 34466.
    ByteVector data = concat({{0x78, 0x9C}, randomBytes(size, 21)});
    for (std::size_t at = 0; at < data.size(); at += 65536) {
        const auto last = data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 65536, data.size()));
        const ByteVector idat = chunk("IDAT", ByteVector(data.begin() + static_cast<std::ptrdiff_t>(at), last));
        png.insert(png.end(), idat.begin(), idat.end());
    }
    return concat({png, chunk("IEND", {})});
}

ByteVector jpegPicture(std::size_t size)
{
    const auto segment = [](std::uint8_t marker, const ByteVector& data) {
        const auto length = static_cast<std::uint16_t>(data.size() + 2);
        return concat({{0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)}, data});
    };
    ByteVector entropy;
    for (const std::uint8_t b : randomBytes(size, 23)) {
        entropy.push_back(b);
        // Stuffing each 0xFF with 0x00 keeps random data from forming a marker before the final
        // 0xFF 0xD9. The output grows by one byte per 0xFF, so its size is only about `size`.
        if (b == 0xFF) entropy.push_back(0);
    }
    // SOI, APP0, a table of 64 ones, a baseline frame header for an 8-bit 2000 × 2000 image with
    // three components, the scan header, the data and EOI.
    return concat({{0xFF, 0xD8},
                   segment(0xE0, concat({textBytes("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}})),
                   segment(0xDB, concat({{0}, ByteVector(64, 1)})),
                   segment(0xC0, {8, 0x07, 0xD0, 0x07, 0xD0, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0}),
                   segment(0xDA, {3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0}),
                   entropy,
                   {0xFF, 0xD9}});
}

ByteVector withVbriHeader(ByteVector bytes, std::uint32_t framesDelta)
{
    // A Fraunhofer VBRI header 32 bytes after the first frame's header, counting the frames that follow it.
    // frameStarts misses the last frame (nothing follows it) and the VBRI frame is not counted: they cancel.
    const std::uint32_t frames = static_cast<std::uint32_t>(frameStarts(bytes, 0xFB, 417).size()) + framesDelta;
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    // After the id come version 1, delay 0 and quality 75 as 16-bit big-endian fields, then the
    // byte count (the whole input) and the frame count, 18 bytes in all.
    const ByteVector vbri = concat(
        {textBytes("VBRI"),
         {0, 1, 0, 0, 0, 75},
         {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)},
         {std::uint8_t(frames >> 24), std::uint8_t(frames >> 16), std::uint8_t(frames >> 8), std::uint8_t(frames)}});
    // Overwrites 18 bytes from offset 36, which is 32 after a header at offset 0, so the input
    // must start with its first frame and hold at least 54 bytes.
    std::copy(vbri.begin(), vbri.end(), bytes.begin() + 36);
    return bytes;
}

Corpus& Corpus::get()
{
    // Built on the first call, only once even across threads, and destroyed at program exit, which
    // removes the folder.
    static Corpus corpus;
    return corpus;
}

std::filesystem::path Corpus::folderForThisTest(const std::string& prefix) const
{
    // Needs a running test, since the name comes from the current test's info. Removing first
    // clears what an earlier run left; both calls throw on failure.
    const std::filesystem::path folder =
        folder_ / (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

Corpus::~Corpus()
{
    std::error_code ec;
    // folder_ is empty when mkdtemp failed; QUINDLE_KEEP_TEST_FILES keeps the files when set,
    // whatever its value.
    if (!folder_.empty() && !std::getenv("QUINDLE_KEEP_TEST_FILES")) fs::remove_all(folder_, ec);
}

bool Corpus::make(const std::string& command)
{
    // After the first failure no command runs, and error_ keeps that first failed command.
    if (!ok_) return false;
    if (!run("cd '" + folder_.string() + "' && " + command + " 2>/dev/null")) {
        ok_ = false;
        error_ = "command failed: " + command;
    }
    return ok_;
}

Corpus::Corpus()
{
    std::string pattern = (fs::temp_directory_path() / "quindle-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; on failure nothing is built and folder_ stays empty.
    if (!mkdtemp(pattern.data())) {
        ok_ = false;
        error_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;

    // The music of the good files is rendered from MIDI: lossless and reaching up to 20 kHz. Re-encoding a lossy
    // source (the game music below is Ogg Vorbis) would make a transcode, which the deep check reports.
    writeMidiSong(folder_ / "band.mid", 8, true);
    // Rendered outside make, so a failure here does not clear ok_; the fallbacks below take over
    // instead.
    renderedMusic_ = renderMidi(folder_ / "band.mid", folder_ / "band.wav", -1);
    if (renderedMusic_) make("sox band.wav music.wav trim 0 11");

    // Real recordings: a game's music (abe-data) and spoken words (sound-theme-freedesktop).
    const fs::path game = "/usr/share/games/abe/sounds/game.ogg";
    const fs::path intro = "/usr/share/games/abe/sounds/intro.ogg";
    const fs::path voices = "/usr/share/sounds/freedesktop/stereo";
    realRecordings_ = fs::exists(game) && fs::exists(intro) && fs::exists(voices / "audio-channel-front-left.oga");
    if (realRecordings_) {
        // -R: the same dither every run, so that every run checks the same files.
        make("sox -R " + game.string() + " -r 44100 -c 2 song1.wav");
        make("sox -R " + intro.string() + " -r 44100 -c 2 song2.wav");
        // Every good file lasts more than the 10 s under which a whole stream counts as a clip.
        if (!renderedMusic_) make("sox song1.wav music.wav trim 10 11");
        std::string speech = "sox -R";
        for (const char* word : {"front-left", "front-right", "rear-center", "side-left", "front-center", "rear-left",
                                 "side-right", "rear-right"})
            speech += " " + (voices / ("audio-channel-" + std::string(word) + ".oga")).string() + " pause.wav";
        // pause.wav (0.4 s of silence) is made first. Each word is then followed by it, and the
        // whole is converted to 44.1 kHz mono.
        make("sox -n -r 48000 -c 1 pause.wav trim 0 0.4 && " + speech + " -r 44100 -c 1 speech.wav");
    } else {
        // Without the packages: a synthetic stand-in, so the structural tests still run.
        if (!renderedMusic_)
            make("sox -n -r 44100 -c 2 music.wav synth 11 pluck C3 pluck E4 pluck G4 tremolo 3 60 vol 0.5");
        make("sox -n -r 44100 -c 1 speech.wav synth 11 sine 180-220 tremolo 4 90 vol 0.5");
    }
    make("sox -n -r 44100 -c 2 tone.wav synth 11 sine 440 sine 660 vol 0.5");
    make("sox music.wav short.wav trim 0 3");
    make("sox tone.wav tone.ogg && sox tone.wav tone.flac");

    // Good files.
    make("lame --quiet -b 128 music.wav cbr.mp3");
    make("lame --quiet -V 2 music.wav vbr.mp3");
    make("lame --quiet --abr 96 music.wav abr.mp3");
    make("lame --quiet -p -b 128 music.wav crc.mp3");
    make("lame --quiet --resample 22.05 -b 64 music.wav mpeg2.mp3");
    make("lame --quiet --resample 8 -m m -b 16 music.wav mpeg25.mp3");
    make("lame --quiet --freeformat -b 400 music.wav free.mp3");
    make("lame --quiet -t -b 128 music.wav noxing.mp3");
    make("lame --quiet -t -p -b 128 music.wav noxingcrc.mp3");
    make("lame --quiet -m m -b 64 speech.wav speech.mp3");
    make("lame --quiet -b 128 tone.wav tone.mp3");
    make("cp cbr.mp3 id3.mp3 && id3v2 -a Artist -t Title -A Album -y 2005 id3.mp3");
    // MP3Gain rewrites every frame's gain (so the MusicCRC no longer matches) and keeps an undo record.
    make("cp vbr.mp3 gain-ape.mp3 && mp3gain -q -g 2 -c gain-ape.mp3 >/dev/null");
    make("cp cbr.mp3 gain-id3.mp3 && mp3gain -q -s i -g -1 -c gain-id3.mp3 >/dev/null");
    // The same without the record (-s s), as MP3Gain and AACGain leave files when asked to keep no tags.
    make("cp vbr.mp3 gain-plain-vbr.mp3 && mp3gain -q -s s -g 2 -c gain-plain-vbr.mp3 >/dev/null");
    make("cp crc.mp3 gain-plain-crc.mp3 && mp3gain -q -s s -g -3 -c gain-plain-crc.mp3 >/dev/null");
    make("cp mpeg2.mp3 gain-plain-mpeg2.mp3 && mp3gain -q -s s -g 9 -c gain-plain-mpeg2.mp3 >/dev/null");
    make("twolame --quiet -p -b 192 music.wav layer2.mp2");
    make("sox music.wav -r 22050 -c 1 music22.wav && twolame --quiet -p -b 32 music22.wav layer2lsf.mp2");

    // Decoys, from a few seconds of audio each.
    make("lame --quiet -b 128 short.wav clip.mp3");
    // Decoys: 30 s of silence; 5 s looped to six passes (repeat adds five); the 3 s excerpt
    // followed by 24 s of white or brown noise, or by 40 s of silence.
    make("sox -n -r 44100 -c 2 silence.wav trim 0 30 && lame --quiet -V 4 silence.wav silence.mp3");
    make("sox music.wav clip5.wav trim 0 5 && sox clip5.wav loop.wav repeat 5 && lame --quiet -V 4 loop.wav loop.mp3");
    make(
        "sox -n -r 44100 -c 2 hiss.wav synth 24 whitenoise vol 0.3 && sox short.wav hiss.wav noise.wav && "
        "lame --quiet -V 4 noise.wav noise.mp3");
    make(
        "sox -n -r 44100 -c 2 rumble.wav synth 24 brownnoise vol 0.5 && sox short.wav rumble.wav brown.wav && "
        "lame --quiet -V 4 brown.wav brown.mp3");
    make(
        "sox -n -r 44100 -c 2 gap.wav trim 0 40 && sox short.wav gap.wav preview.wav && "
        "lame --quiet -V 4 preview.wav preview.mp3");
    // Dance music with a steady beat (a tracker module from tecnoballz-data, rendered by xmp): the whole piece
    // must pass, and 15 s of it looped must be caught with its true period.
    const fs::path module = "/usr/share/games/tecnoballz/musics/termigator_reg-zbb.mod";
    // Depends on ok_, so an earlier failure also leaves the dance files unmade.
    danceMusic_ = ok_ && fs::exists(module) && run("command -v xmp >/dev/null");
    if (danceMusic_) {
        make("xmp -q -f 44100 -o dance.wav " + module.string() +
             " >/dev/null && lame --quiet -V 4 dance.wav dance.mp3");
        // 15 s from 30 s in, played four times: 60 s.
        make("sox dance.wav danceloop.wav trim 30 15 repeat 3 && lame --quiet -V 4 danceloop.wav danceloop.mp3");
    }
    // A recording with a steady beat (a game's soundtrack from asc-music, decoded and re-encoded): two and a
    // half minutes of it must pass, and 8 s of it looped must be caught as 8 s, although lame encodes each pass
    // of a loop that is not a whole number of frames a little differently.
    const fs::path recording = "/usr/share/games/asc/music/time_to_strike.mp3";
    recordedBeat_ = ok_ && fs::exists(recording);
    if (recordedBeat_) {
        make("mpg123 -q -w beatsource.wav " + recording.string() +
             " && sox beatsource.wav -r 44100 -c 2 beat.wav trim 0 150 && lame --quiet -V 4 beat.wav beat.mp3");
        // 8 s from 90 s in, played 20 times: 160 s.
        make("sox beat.wav beatloop.wav trim 90 8 repeat 19 && lame --quiet -V 2 beatloop.wav beatloop.mp3");
    }
    if (realRecordings_) {
        // Whole real pieces, and a quiet passage, must pass the decoy detectors.
        make("lame --quiet -V 4 song1.wav song1.mp3 && lame --quiet -V 4 song2.wav song2.mp3");
        // 20 s from 20 s in, at 0.006 of its level.
        make("sox song1.wav quiet.wav trim 20 20 vol 0.006 && lame --quiet -V 2 quiet.wav quiet.mp3");
    }
}

}  // namespace quindle::test
