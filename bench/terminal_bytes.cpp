// How many bytes the host console sends its terminal: for a whole redraw of
// the background screen, for each step of the palette fades into and out of
// it, and for a whole install of the sample release through a pty, with the
// CPU the installer uses while it waits for a key.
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

#include "platform/host/renderer.h"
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

void RendererFigures(const std::string& background, Figures& figures) {
    splash::Screen screen = splash::StampLayout(splash::LoadSplash(background));
    VgaState vga;
    ResetVga(vga);
    vga.cursorStart = 32;  // hidden, as the installer keeps it
    uint8_t saved[256][3];
    memcpy(saved, vga.dac, sizeof saved);
    Frame frame;
    ForgetFrame(frame);

    memcpy(vga.text, screen.data(), kTextBufferBytes);
    figures.Add("full_redraw_bytes", static_cast<double>(Render(vga, frame)));

    // The start-up sequence: fade the screen found out, copy the background
    // in while black, fade in.
    ResetVga(vga);
    vga.cursorStart = 32;
    ForgetFrame(frame);
    Render(vga, frame);
    Fade(vga, frame, true, saved);
    memcpy(vga.text, screen.data(), kTextBufferBytes);
    figures.Add("copy_while_black_bytes", static_cast<double>(Render(vga, frame)));
    FadeCost in = Fade(vga, frame, false, saved);
    figures.Add("fade_in_total_bytes", static_cast<double>(in.total));
    figures.Add("fade_in_step_mean_bytes",
                static_cast<double>(in.total) / static_cast<double>(in.steps));
    figures.Add("fade_in_step_max_bytes", static_cast<double>(in.largest));
    // The end: the background fades out.
    FadeCost out = Fade(vga, frame, true, saved);
    figures.Add("fade_out_total_bytes", static_cast<double>(out.total));
    figures.Add("fade_out_step_mean_bytes",
                static_cast<double>(out.total) / static_cast<double>(out.steps));
    figures.Add("fade_out_step_max_bytes", static_cast<double>(out.largest));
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

bool InstallFigures(const std::string& installer, Figures& figures) {
    namespace fs = std::filesystem;
    fs::path scratch = fs::temp_directory_path() / ("terminal_bytes." + std::to_string(getpid()));
    fs::create_directories(scratch);
    qemtest::SpawnOptions options;
    options.argv = {installer};
    options.cwd = scratch.string();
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
        figures.Add("idle_cpu_percent_at_prompt", idle / 2.0 * 100.0);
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
    figures.Add("install_bytes_to_prompt", static_cast<double>(toPrompt));
    figures.Add("install_bytes_to_done", static_cast<double>(toDone));
    figures.Add("install_bytes_total_with_viewer", static_cast<double>(program.Output().size()));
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
    try {
        RendererFigures(background, figures);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", background.c_str(), e.what());
        return 1;
    }
    if (std::filesystem::exists(installer)) {
        printf("whole install of %s\n", installer.c_str());
        if (!InstallFigures(installer, figures)) return 1;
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
