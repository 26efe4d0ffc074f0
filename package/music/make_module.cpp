// Writes the release's music module, "slow embers": A minor, a slow four-chord
// loop carried by a pad, a plucked arpeggio, bass and drums, with a bell
// melody over it. The pad's loop takes whatever room the fixed file size
// leaves, so the module always comes out at exactly that size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/music/synth.h"
#include "package/music/xm_module.h"

namespace {

constexpr size_t kModuleBytes = 253559;
constexpr uint16_t kChannels = 8;
constexpr uint16_t kRows = 64;
// Four chords of 16 rows fill the 64 rows of a pattern, so the bars start at rows 0, 16, 32 and
// 48. Changing one of these means changing the other, and kOrder in Arp as well.
constexpr uint16_t kRowsPerChord = 16;

enum Channel : uint16_t { kBell, kArp, kBass, kPadLow, kPadMid, kPadHigh, kDrums, kHats };
// Numbered from 1 because 0 in a cell means no instrument. The order has to match
// module.instruments in Compose, where kKick, 5, is index 4.
enum Instrument : uint8_t { kPad = 1, kBassSound, kBellSound, kPluck, kKick, kSnare, kHiHat };

enum Semitone { C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11 };

struct Chord {
    uint8_t pad[3];
    uint8_t arp[4];
    uint8_t root;  // bass
};

// Am, F, C, G, voiced so that the pad moves as little as it can.
const Chord kAm = {{xm::Note(3, A), xm::Note(4, C), xm::Note(4, E)},
                   {xm::Note(3, A), xm::Note(4, C), xm::Note(4, E), xm::Note(4, A)},
                   xm::Note(2, A)};
const Chord kF = {{xm::Note(3, A), xm::Note(4, C), xm::Note(4, F)},
                  {xm::Note(3, F), xm::Note(3, A), xm::Note(4, C), xm::Note(4, F)},
                  xm::Note(2, F)};
const Chord kC = {{xm::Note(3, G), xm::Note(4, C), xm::Note(4, E)},
                  {xm::Note(4, C), xm::Note(4, E), xm::Note(4, G), xm::Note(5, C)},
                  xm::Note(2, C)};
const Chord kG = {{xm::Note(3, G), xm::Note(3, B), xm::Note(4, D)},
                  {xm::Note(3, G), xm::Note(3, B), xm::Note(4, D), xm::Note(4, G)},
                  xm::Note(2, G)};

// The row counts from the pattern's start, not the bar's, and has to stay below kRows.
struct Tone {
    int row;
    uint8_t note;
};

const std::vector<Tone> kMelodyA = {
    {0, xm::Note(5, E)},  {6, xm::Note(5, D)},  {8, xm::Note(5, C)},  {12, xm::Note(5, D)},
    {16, xm::Note(5, C)}, {22, xm::Note(4, A)}, {24, xm::Note(5, C)}, {28, xm::Note(5, F)},
    {32, xm::Note(5, E)}, {38, xm::Note(5, D)}, {40, xm::Note(5, C)}, {44, xm::Note(4, G)},
    {48, xm::Note(4, B)}, {54, xm::Note(5, C)}, {56, xm::Note(5, D)},
};
const std::vector<Tone> kMelodyB = {
    {0, xm::Note(5, A)},  {4, xm::Note(5, G)},  {8, xm::Note(5, E)},  {14, xm::Note(5, D)},
    {16, xm::Note(5, C)}, {20, xm::Note(5, D)}, {24, xm::Note(5, F)}, {28, xm::Note(5, E)},
    {32, xm::Note(5, G)}, {36, xm::Note(5, E)}, {40, xm::Note(5, C)}, {44, xm::Note(5, E)},
    {48, xm::Note(5, D)}, {52, xm::Note(4, B)}, {56, xm::Note(4, G)}, {60, xm::Note(4, B)},
};

// Builds one pattern by writing into its cells. Play and Pan fill different fields, so their order
// on a cell doesn't matter, but a second Play on the same cell replaces the first.
class Writer {
  public:
    // Pack rejects a pattern whose cell count isn't rows times channels; these 512 cells fit the
    // default of 64 rows.
    Writer() { pattern_.cells.resize(kRows * kChannels); }
    xm::Cell& At(int row, uint16_t channel) { return pattern_.cells[row * kChannels + channel]; }
    void Play(int row, uint16_t channel, uint8_t note, uint8_t instrument, int volume) {
        xm::Cell& cell = At(row, channel);
        cell.note = note;
        cell.instrument = instrument;
        cell.volume = xm::SetVolume(volume);
    }
    void Pan(int row, uint16_t channel, uint8_t position) {
        At(row, channel).effect = 0x08;
        At(row, channel).parameter = position;
    }
    void Release(int row, uint16_t channel) { At(row, channel).note = xm::kNoteOff; }
    xm::Pattern Take() { return pattern_; }

  private:
    xm::Pattern pattern_;
};

// Which layers Section adds to the pad, which has no switch because it always plays. The defaults
// are the full arrangement without a melody, and Compose turns off what a section leaves out.
struct Parts {
    bool arp = true;
    bool arpDense = true;
    bool bass = true;
    bool bassLong = false;
    bool hats = true;
    bool drums = true;
    const std::vector<Tone>* melody = nullptr;
    int melodyVolume = 58;
};

void Pad(Writer& w, int at, const Chord& chord) {
    const uint16_t channels[3] = {kPadLow, kPadMid, kPadHigh};
    const uint8_t pans[3] = {0x48, 0x80, 0xB8};
    for (int i = 0; i < 3; ++i) {
        w.Play(at, channels[i], chord.pad[i], kPad, 40);
        w.Pan(at, channels[i], pans[i]);
    }
}

// Plays one bar of broken chord. The thin form drops the odd rows and keeps 8 of the 16 notes. The
// first row is played in both forms, so the panning at the end lands on a sounding note.
void Arp(Writer& w, int at, const Chord& chord, bool dense) {
    static const int kOrder[kRowsPerChord] = {0, 1, 2, 3, 2, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 2};
    for (int i = 0; i < kRowsPerChord; ++i) {
        if (!dense && i % 2) continue;
        int volume = i % 4 == 0 ? 52 : i % 2 == 0 ? 40 : 30;
        w.Play(at + i, kArp, chord.arp[kOrder[i]], kPluck, volume);
    }
    w.Pan(at, kArp, 0xA8);
}

void Bass(Writer& w, int at, const Chord& chord, bool longNotes) {
    if (longNotes) {
        w.Play(at, kBass, chord.root, kBassSound, 56);
        w.Play(at + 8, kBass, chord.root, kBassSound, 44);
        return;
    }
    // Root on the beat, the octave on the off-beats, a push into the next chord.
    static const int kRowsOfNote[] = {0, 3, 6, 8, 11, 14};
    // Paired by index with the rows above: for Am, whose root is 34, rows 6 and 14 play 46.
    static const int kOctave[] = {0, 0, 12, 0, 0, 12};
    for (size_t i = 0; i < std::size(kRowsOfNote); ++i) {
        int volume = kRowsOfNote[i] % 4 == 0 ? 62 : 48;
        w.Play(at + kRowsOfNote[i], kBass, static_cast<uint8_t>(chord.root + kOctave[i]),
               kBassSound, volume);
    }
}

void Drums(Writer& w, int at, bool last) {
    w.Play(at + 0, kDrums, xm::Note(4, C), kKick, 64);
    w.Play(at + 4, kDrums, xm::Note(4, C), kSnare, 56);
    w.Play(at + 8, kDrums, xm::Note(4, C), kKick, 62);
    w.Play(at + 10, kDrums, xm::Note(4, C), kKick, 48);
    w.Play(at + 12, kDrums, xm::Note(4, C), kSnare, 58);
    if (last) {  // a little fill into the next pattern
        w.Play(at + 14, kDrums, xm::Note(4, C), kSnare, 38);
        w.Play(at + 15, kDrums, xm::Note(4, C), kSnare, 46);
    }
}

void Hats(Writer& w, int at) {
    for (int i = 0; i < kRowsPerChord; i += 2) {
        w.Play(at + i, kHats, xm::Note(4, C), kHiHat, i % 4 == 2 ? 44 : 28);
    }
}

// Builds a 64-row pattern from four chords and the chosen layers. The layers write to separate
// channels, so the order of the calls doesn't affect the result.
xm::Pattern Section(const Chord* chords[4], const Parts& parts) {
    Writer w;
    for (int bar = 0; bar < 4; ++bar) {
        int at = bar * kRowsPerChord;
        const Chord& chord = *chords[bar];
        Pad(w, at, chord);
        if (parts.arp) Arp(w, at, chord, parts.arpDense);
        if (parts.bass) Bass(w, at, chord, parts.bassLong);
        if (parts.drums) Drums(w, at, bar == 3);
        if (parts.hats) Hats(w, at);
    }
    if (parts.melody) {
        // The melody spans the whole pattern with rows of its own, so it's written once, outside
        // the bar loop. Both melodies start at row 0, where the panning below belongs.
        for (const Tone& tone : *parts.melody) {
            w.Play(tone.row, kBell, tone.note, kBellSound, parts.melodyVolume);
        }
        w.Pan(0, kBell, 0x70);
    }
    return w.Take();
}

xm::Pattern Outro() {
    Writer w;
    const Chord* chords[4] = {&kAm, &kF, &kG, &kAm};
    for (int bar = 0; bar < 4; ++bar) {
        int at = bar * kRowsPerChord;
        Pad(w, at, *chords[bar]);
        if (bar < 3) Arp(w, at, *chords[bar], false);
        w.Play(at, kBass, chords[bar]->root, kBassSound, 54 - bar * 8);
    }
    w.Play(48, kBell, xm::Note(5, E), kBellSound, 50);
    w.Play(52, kBell, xm::Note(5, A), kBellSound, 42);
    // The pad and bass samples loop, so without a key-off they would sound on; releasing them at
    // row 60 leaves four rows to fade.
    for (uint16_t channel : {kPadLow, kPadMid, kPadHigh, kBass}) w.Release(60, channel);
    return w.Take();
}

xm::Instrument Make(const char* name, xm::Sample sample) {
    xm::Instrument instrument;
    instrument.name = name;
    instrument.sample = std::move(sample);
    return instrument;
}

// Builds the whole song. The two arguments change only sample lengths, so each pad frame adds 2
// bytes to the file and each extra hat frame 1; main's size sum depends on that.
xm::Module Compose(uint32_t padFrames, uint32_t hatExtra) {
    xm::Module module;
    module.name = "slow embers";
    module.tracker = "qem xm synth";
    module.channels = kChannels;
    // A tick lasts 2.5 / 100 s = 25 ms, so a row of 6 ticks takes 150 ms and a pattern 9.6 s.
    module.speed = 6;
    module.bpm = 100;

    const Chord* loop[4] = {&kAm, &kF, &kC, &kG};
    Parts intro;
    intro.arpDense = false;
    intro.bass = intro.hats = intro.drums = false;
    Parts groove;
    groove.drums = false;
    Parts verse;
    verse.melody = &kMelodyA;
    Parts chorus;
    chorus.melody = &kMelodyB;
    Parts breakdown;
    breakdown.arp = breakdown.hats = breakdown.drums = false;
    breakdown.bassLong = true;
    breakdown.melody = &kMelodyA;
    breakdown.melodyVolume = 48;

    module.patterns = {Section(loop, intro),  Section(loop, groove),    Section(loop, verse),
                       Section(loop, chorus), Section(loop, breakdown), Outro()};
    module.order = {0, 1, 2, 3, 2, 3, 4, 5};
    // A position in order, not a pattern number: repeats start at the groove and skip the intro.
    module.restart = 1;

    xm::Instrument pad = Make("pad", synth::Pad(padFrames));
    // Swells in, holds, and fades slowly once released.
    pad.volume.points = {{0, 0}, {10, 64}, {60, 52}};
    // Index of the point {60, 52}, reached after 1.5 s and held until the key-off.
    pad.volume.sustain = 2;
    pad.fadeout = 600;
    pad.sample.volume = 56;
    xm::Instrument bass = Make("bass", synth::Bass());
    // A tick's rise keeps the note's start from clicking.
    bass.volume.points = {{0, 0}, {1, 64}, {5, 52}, {30, 36}};
    bass.volume.sustain = 3;
    bass.fadeout = 3000;
    // Same order as enum Instrument, because cells name instruments by position.
    module.instruments = {pad,
                          bass,
                          Make("bell", synth::Bell()),
                          Make("pluck", synth::Pluck()),
                          Make("kick", synth::Kick()),
                          Make("snare", synth::Snare()),
                          Make("hihat", synth::HiHat(hatExtra))};
    // The names of unused sample slots carry the credits, as trackers show them.
    module.instruments[4].sample.name = "by ashwren";
    // These replace the sample names that synth set for kick, snare and hi-hat; the instrument
    // names stay. Each must fit in 22 characters or Write throws.
    module.instruments[5].sample.name = "quiet ember music";
    module.instruments[6].sample.name = "28-02-98";
    return module;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.XM\n", argv[0]);
        return 2;
    }
    // Everything but the pad first, to see how much room its loop has.
    size_t fixed = xm::Write(Compose(0, 0)).size();
    // Equality is refused too, since it would leave the pad no frames.
    if (fixed >= kModuleBytes) {
        std::fprintf(stderr, "the module's fixed parts take %zu bytes, over %zu\n", fixed,
                     kModuleBytes);
        return 1;
    }
    size_t room = kModuleBytes - fixed;
    // A room of 101 bytes becomes 50 pad frames of 2 bytes and 1 hat frame of 1 byte, so an odd
    // remainder is filled as well.
    std::vector<uint8_t> bytes =
        xm::Write(Compose(static_cast<uint32_t>(room / 2), static_cast<uint32_t>(room % 2)));
    // Checked before the file is opened, so a wrong size leaves an existing file untouched.
    if (bytes.size() != kModuleBytes) {
        std::fprintf(stderr, "the module came out at %zu bytes, not %zu\n", bytes.size(),
                     kModuleBytes);
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    // fclose belongs to the test because buffered bytes may only be written, and fail, at that
    // point.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
