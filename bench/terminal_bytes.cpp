// How many bytes the host console sends its terminal: for a whole redraw of
// the background screen, for each step of the palette fades into and out of
// it, and for a whole install of the sample release through a pty, with the
// CPU the installer uses while it waits for a key; in each colour tier. The
// direct tier's figures keep their plain names, the others' are prefixed
// with the tier ("palette_", "256_", "16_").
//
//     terminal_bytes [--background FILE] [--installer FILE] [--json FILE]
//
// Fade steps are modelled as the palette code makes them: 64 steps, each
// lowering (or raising towards the saved palette) every component of DAC
// entries 1..255 (0..255) by one, the screen brought up to date after each.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/terminal/renderer.h"
#include "tests/harness/pty_harness.h"
#include "tools/splash/splash.h"

namespace {

struct Figures {
    std::vector<std::pair<std::string, double>> values;
    void Add(const std::string& name, double value) {
        values.emplace_back(name, value);
        printf("  %-34s %12.1f\n", name.c_str(), value);
    }
};

// The tiers as QEM_COLORS names them; the palette tier is also found by
// itself, on a terminal that answers the palette query.
struct TierRun {
    ColourTier tier;
    const char* prefix;
    const char* override;
};
const TierRun kTiers[] = {{ColourTier::kDirect, "", nullptr},
                          {ColourTier::kPalette, "palette_", nullptr},
                          {ColourTier::k256, "256_", "256"},
                          {ColourTier::k16, "16_", "16"}};

size_t Render(const VgaState& vga, Frame& frame) {
    static char bytes[kRenderBytesMax];
    return RenderScreen(vga, kScreenRows, kScreenColumns, frame, bytes, sizeof bytes);
}

struct FadeCost {
    size_t total = 0, largest = 0, steps = 0;
};

FadeCost Fade(VgaState& vga, Frame& frame, bool out, const uint8_t (&saved)[256][3]) {
    FadeCost cost;
    for (int step = 0; step < 64; ++step) {
        for (int entry = out ? 1 : 0; entry < 256; ++entry) {
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = vga.dac[entry][c];
                if (out && v > 0) --v;
                if (!out && v < saved[entry][c]) ++v;
            }
        }
        size_t n = Render(vga, frame);
        cost.total += n;
        cost.largest = n > cost.largest ? n : cost.largest;
        ++cost.steps;
    }
    return cost;
}

// Returns the direct tier's full redraw and the palette tier's largest
// fade step, for the goal that the one is at most a quarter of the other.
void RendererFigures(const std::string& background, const TierRun& run, Figures& figures,
                     double& fullRedraw, double& largestStep) {
    splash::Screen screen = splash::StampLayout(splash::LoadSplash(background));
    VgaState vga;
    ResetVga(vga);
    vga.cursorStart = 32;  // hidden, as the installer keeps it
    uint8_t saved[256][3];
    memcpy(saved, vga.dac, sizeof saved);
    Frame frame;
    frame.tier = run.tier;
    ForgetFrame(frame);
    const std::string p = run.prefix;

    memcpy(vga.text, screen.data(), kTextBufferBytes);
    fullRedraw = static_cast<double>(Render(vga, frame));
    figures.Add(p + "full_redraw_bytes", fullRedraw);

    // The start-up sequence: fade the screen found out, copy the background
    // in while black, fade in.
    ResetVga(vga);
    vga.cursorStart = 32;
    ForgetFrame(frame);
    Render(vga, frame);
    Fade(vga, frame, true, saved);
    memcpy(vga.text, screen.data(), kTextBufferBytes);
    figures.Add(p + "copy_while_black_bytes", static_cast<double>(Render(vga, frame)));
    FadeCost in = Fade(vga, frame, false, saved);
    figures.Add(p + "fade_in_total_bytes", static_cast<double>(in.total));
    figures.Add(p + "fade_in_step_mean_bytes",
                static_cast<double>(in.total) / static_cast<double>(in.steps));
    figures.Add(p + "fade_in_step_max_bytes", static_cast<double>(in.largest));
    // The end: the background fades out.
    FadeCost out = Fade(vga, frame, true, saved);
    figures.Add(p + "fade_out_total_bytes", static_cast<double>(out.total));
    figures.Add(p + "fade_out_step_mean_bytes",
                static_cast<double>(out.total) / static_cast<double>(out.steps));
    figures.Add(p + "fade_out_step_max_bytes", static_cast<double>(out.largest));
    largestStep = static_cast<double>(in.largest > out.largest ? in.largest : out.largest);
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which is in parentheses: utime is the
    // 14th field overall, stime the 15th.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13) return 0;
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool InstallFigures(const std::string& installer, const TierRun& run, Figures& figures) {
    namespace fs = std::filesystem;
    fs::path scratch = fs::temp_directory_path() / ("terminal_bytes." + std::to_string(getpid()));
    fs::create_directories(scratch);
    qemtest::SpawnOptions options;
    options.argv = {installer};
    options.cwd = scratch.string();
    if (run.override != nullptr) options.env.emplace_back("QEM_COLORS", run.override);
    options.answerPalette = run.tier == ColourTier::kPalette;
    const std::string p = run.prefix;
    qemtest::PtyProgram program(std::move(options));
    const qemtest::Millis stage{30000};
    bool ok = program.WaitForText("destination", stage);
    size_t toPrompt = program.Output().size();
    if (ok) {
        // Idle at the prompt: the key wait must sleep, not spin.
        double before = CpuSeconds(program.Pid());
        auto until = std::chrono::steady_clock::now() + qemtest::Millis{2000};
        while (std::chrono::steady_clock::now() < until) program.Pump(qemtest::Millis{100});
        double idle = CpuSeconds(program.Pid()) - before;
        figures.Add(p + "idle_cpu_percent_at_prompt", idle / 2.0 * 100.0);
        program.Send("DEST\r");
        ok = program.WaitForText("hit a key to start unpacking...", stage);
    }
    if (ok) {
        program.Send(" ");
        ok = program.WaitForText("done!  press any key to exit!", stage);
    }
    size_t toDone = program.Output().size();
    if (ok) {
        program.Send(" ");
        // The viewer, when the release has one, waits for a key of its own.
        program.WaitFor(
            [&program](const qemtest::Screen& s) {
                return !program.Running() ||
                       (s.Contains("253559 bytes") && s.Contains("press any key"));
            },
            stage);
        if (program.Running()) program.Send(" ");
        ok = program.WaitExit(stage).Exited(0);
    }
    fs::remove_all(scratch);
    if (!ok) {
        fprintf(stderr, "the install did not run through:\n%s", program.screen().Dump().c_str());
        return false;
    }
    figures.Add(p + "install_bytes_to_prompt", static_cast<double>(toPrompt));
    figures.Add(p + "install_bytes_to_done", static_cast<double>(toDone));
    figures.Add(p + "install_bytes_total_with_viewer",
                static_cast<double>(program.Output().size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string background = QEM_SOURCE_DIR "/package/background.ans";
    std::string installer = QEM_BUILD_DIR "/sample/install.run";
    std::string json;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--background") == 0) background = argv[i + 1];
        if (strcmp(argv[i], "--installer") == 0) installer = argv[i + 1];
        if (strcmp(argv[i], "--json") == 0) json = argv[i + 1];
    }
    Figures figures;
    printf("terminal bytes, background %s\n", background.c_str());
    double directFullRedraw = 0, paletteLargestStep = 0;
    try {
        for (const TierRun& run : kTiers) {
            printf(" %s tier\n", ColourTierName(run.tier));
            double fullRedraw, largestStep;
            RendererFigures(background, run, figures, fullRedraw, largestStep);
            if (run.tier == ColourTier::kDirect) directFullRedraw = fullRedraw;
            if (run.tier == ColourTier::kPalette) paletteLargestStep = largestStep;
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", background.c_str(), e.what());
        return 1;
    }
    // The goal: a palette-tier fade step costs at most a quarter of the
    // direct tier's full redraw.
    double ratio = paletteLargestStep / directFullRedraw;
    figures.Add("palette_fade_step_max_percent_of_direct_full_redraw", 100.0 * ratio);
    printf("  palette fade step <= 1/4 of a direct full redraw: %s\n",
           ratio <= 0.25 ? "met" : "NOT MET");
    if (std::filesystem::exists(installer)) {
        for (const TierRun& run : kTiers) {
            printf("whole install of %s, %s tier\n", installer.c_str(), ColourTierName(run.tier));
            if (!InstallFigures(installer, run, figures)) return 1;
        }
    } else {
        printf("no installer at %s: whole-install figures left out\n", installer.c_str());
    }
    if (!json.empty()) {
        std::ofstream out(json);
        out << "{";
        for (size_t i = 0; i < figures.values.size(); ++i) {
            out << (i ? ", " : "") << "\"" << figures.values[i].first
                << "\": " << figures.values[i].second;
        }
        out << "}\n";
    }
    return 0;
}
