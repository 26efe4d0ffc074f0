#include "tools/qempack/manifest.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <array>
#include <string_view>

#include "installer/package_format.h"
#include "tools/qempack/cp437_text.h"
#include "tools/qempack/failure.h"
#include "tools/qempack/input_file.h"
#include "tools/qempack/manifest_shape.h"
#include "tools/qempack/shown_text.h"
#include "tools/splash/splash.h"

namespace qempack {
namespace {

namespace fs = std::filesystem;

// A setting that Read looks up must be listed here too, or it is reported as unknown while being
// used. The array's size must match the list: too small does not compile, and too large leaves
// empty names at the end, which would make an empty key pass as known.
constexpr std::array<std::string_view, 11> kSettings = {
    "target", "releaser",   "date",        "time",  "viewer", "splash",
    "title",  "image_size", "compression", "level", "entry"};
constexpr std::array<std::string_view, 6> kEntryKeys = {"kind",    "name",      "source",
                                                        "exclude", "dos_names", "links"};

// The line where the value starts, counted from 1. Messages about a key use its value's line as
// well, since a key is not a node here.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// Compares whole names, case included, so "Target" is not taken for "target".
template <size_t N>
bool Known(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::string_view k : keys) {
        if (k == key) return true;
    }
    return false;
}

// The name of the manifest's folder as a title: cut to what the picture
// shows, a character CP437 lacks shown as '?'.
std::string FolderTitle(const fs::path& manifest) {
    // The path is made absolute first because a bare "release.toml" has an empty parent. Run in
    // /work/demo it becomes /work/demo/release.toml, whose folder gives the title "demo".
    return TitleGlyphsOf(fs::absolute(manifest).parent_path().filename().string(),
                         splash::kTitleCapacity);
}

// Reads one manifest, collecting problems instead of stopping at the first.
class Reader {
  public:
    // Both arguments are kept as references, so the path and the Problems must outlive the Reader.
    Reader(const fs::path& path, Problems& problems) : path_(path), problems_(problems) {}

    // Gives each message the form "release.toml:12: ..." and returns, leaving it to the caller to
    // go on with a substitute value or to drop what it was reading.
    void Problem(int line, std::string_view message) {
        problems_.Add(fmt::format("{}:{}: {}", path_.string(), line, message));
    }

    // A string setting converted to CP437, or nothing after a problem. Names
    // are texts; what the installer only shows is read as glyphs.
    std::optional<std::string> Text(const toml::node& node, std::string_view what,
                                    bool glyphs = false) {
        // No other type is converted: a date written without quotes is a TOML date and not a
        // string, so it is refused here.
        const auto* text = node.as_string();
        if (!text) {
            Problem(LineOf(node), fmt::format("{} must be a string", what));
            return std::nullopt;
        }
        std::optional<std::string> cp437 =
            glyphs ? GlyphsFromUtf8(text->get()) : NameFromUtf8(text->get());
        if (!cp437) {
            // The message quotes the text as the manifest has it, in UTF-8, since there is no
            // converted form to show. The empty optional is then returned below.
            Problem(LineOf(node),
                    fmt::format("{} \"{}\" has a character that CP437 lacks", what, text->get()));
        }
        return cp437;
    }

    // Both limits are inclusive and count CP437 bytes after conversion, one for each character, so
    // "é" counts once though it takes two bytes in the manifest. When Text has already reported a
    // problem there is no length to judge, and no second message follows.
    std::optional<std::string> LimitedText(const toml::node& node, std::string_view what,
                                           size_t shortest, size_t longest, bool glyphs) {
        std::optional<std::string> text = Text(node, what, glyphs);
        if (text && (text->size() < shortest || text->size() > longest)) {
            Problem(LineOf(node), fmt::format("{} must have {} to {} characters, not {}", what,
                                              shortest, longest, text->size()));
            return std::nullopt;
        }
        return text;
    }

    // A host path, relative to the manifest's folder unless absolute.
    std::optional<fs::path> HostPath(const toml::node& node, std::string_view what) {
        const auto* text = node.as_string();
        if (!text) {
            Problem(LineOf(node), fmt::format("{} must be a string", what));
            return std::nullopt;
        }
        if (text->get().empty()) {
            Problem(LineOf(node), fmt::format("{} is empty", what));
            return std::nullopt;
        }
        const fs::path given(text->get());
        // Works on the text of the path alone: nothing is looked up on disk, and symbolic links
        // are not resolved. With the manifest at /work/rel/release.toml, "../bin/a" becomes
        // /work/bin/a. A manifest path that is itself relative is completed from the current
        // folder.
        return fs::absolute(given.is_absolute() ? given : path_.parent_path() / given)
            .lexically_normal();
    }

    const toml::node* Required(const toml::table& table, std::string_view key, int line,
                               std::string_view what) {
        const toml::node* node = table.get(key);
        if (!node) Problem(line, fmt::format("missing {} ({} = ...)", what, key));
        return node;
    }

    // The words are matched exactly, so "File" is refused. The caller needs the empty result to
    // hold back the checks that depend on the kind.
    std::optional<EntryKind> KindOf(const toml::node& node) {
        const auto* text = node.as_string();
        if (!text) {
            Problem(LineOf(node), "entry kind must be a string");
            return std::nullopt;
        }
        if (text->get() == "file") return EntryKind::kFile;
        if (text->get() == "directory") return EntryKind::kDirectory;
        if (text->get() == "word-form") return EntryKind::kWordForm;
        if (text->get() == "tree") return EntryKind::kTree;
        Problem(LineOf(node), fmt::format("entry kind must be \"file\", \"directory\", "
                                          "\"word-form\" or \"tree\", not \"{}\"",
                                          text->get()));
        return std::nullopt;
    }

    // A wrong type and a wrong word share one message here, so text may be null in each test.
    std::optional<LinkMode> LinkModeOf(const toml::node& node) {
        const auto* text = node.as_string();
        if (text && text->get() == "keep") return LinkMode::kKeep;
        if (text && text->get() == "follow") return LinkMode::kFollow;
        if (text && text->get() == "refuse") return LinkMode::kRefuse;
        Problem(LineOf(node), "links must be \"keep\", \"follow\" or \"refuse\"");
        return std::nullopt;
    }

    // A list of shell patterns; false after a problem.
    bool ReadPatterns(const toml::node& node, std::vector<std::string>& patterns) {
        const toml::array* list = node.as_array();
        if (!list) {
            Problem(LineOf(node), "exclude must be a list of patterns ([\"*.o\", ...])");
            return false;
        }
        bool good = true;
        for (const toml::node& item : *list) {
            const auto* text = item.as_string();
            if (!text || text->get().empty()) {
                Problem(LineOf(node), "each exclude pattern must be a string that is not empty");
                good = false;
            } else {
                patterns.push_back(text->get());
            }
        }
        return good;
    }

    // "refuse" or "shorten"; false after a problem.
    bool ReadDosNames(const toml::node& node, DosNames& dosNames) {
        const auto* text = node.as_string();
        if (text && text->get() == "refuse") {
            dosNames = DosNames::kRefuse;
            return true;
        }
        if (text && text->get() == "shorten") {
            dosNames = DosNames::kShorten;
            return true;
        }
        Problem(LineOf(node), fmt::format("dos_names must be \"refuse\" or \"shorten\"{}",
                                          text ? fmt::format(", not \"{}\"", text->get()) : ""));
        return false;
    }

    void ReadEntry(const toml::node& node, Manifest& manifest) {
        const toml::table* table = node.as_table();
        if (!table) {
            Problem(LineOf(node), "each entry must be a table ([[entry]])");
            return;
        }
        const int line = LineOf(*table);
        for (auto&& [key, value] : *table) {
            if (!Known(kEntryKeys, key.str())) {
                Problem(LineOf(value), fmt::format("unknown entry key '{}' (an entry has kind, "
                                                   "name, source and, for a tree, exclude, "
                                                   "dos_names and links)",
                                                   key.str()));
            }
        }
        ManifestEntry entry{
            EntryKind::kFile, {}, {}, line, line, line, {}, 0, {}, DosNames::kRefuse,
            LinkMode::kKeep,  0,  {}, {},   {}};
        bool whole = true;
        std::optional<EntryKind> kind;
        if (const toml::node* kindNode = Required(*table, "kind", line, "entry kind")) {
            kind = KindOf(*kindNode);
        }
        if (kind) {
            entry.kind = *kind;
        } else {
            whole = false;
        }
        // A tree's folder goes to the destination itself unless it is named.
        const toml::node* name = kind == EntryKind::kTree
                                     ? table->get("name")
                                     : Required(*table, "name", line, "entry name");
        if (name) {
            entry.nameLine = LineOf(*name);
            std::optional<std::string> text = Text(*name, "entry name");
            if (text) {
                entry.name = *text;
            } else {
                whole = false;
            }
        } else if (kind != EntryKind::kTree) {
            whole = false;
        }
        if (const toml::node* exclude = table->get("exclude")) {
            if (kind == EntryKind::kTree) {
                whole = ReadPatterns(*exclude, entry.exclude) && whole;
            } else if (kind) {
                Problem(LineOf(*exclude), "only a tree entry takes exclude");
                whole = false;
            }
        }
        if (const toml::node* dosNames = table->get("dos_names")) {
            if (kind == EntryKind::kTree) {
                whole = ReadDosNames(*dosNames, entry.dosNames) && whole;
            } else if (kind) {
                Problem(LineOf(*dosNames), "only a tree entry takes dos_names");
                whole = false;
            }
        }
        if (const toml::node* links = table->get("links")) {
            if (kind == EntryKind::kTree) {
                entry.linksLine = LineOf(*links);
                const std::optional<LinkMode> mode = LinkModeOf(*links);
                if (mode) {
                    entry.links = *mode;
                } else {
                    whole = false;
                }
            } else if (kind) {
                Problem(LineOf(*links), "only a tree entry takes links");
                whole = false;
            }
        }
        const toml::node* source = table->get("source");
        if (kind == EntryKind::kDirectory) {
            if (source) {
                Problem(LineOf(*source), "a directory entry takes no source");
                whole = false;
            }
        } else if (kind) {
            if (!source) {
                Problem(line, "missing entry source (source = ...)");
                whole = false;
            } else {
                entry.sourceLine = LineOf(*source);
                std::optional<fs::path> path = HostPath(*source, "entry source");
                if (path) {
                    entry.source = *path;
                    entry.written = source->as_string()->get();
                } else {
                    whole = false;
                }
            }
        }
        if (whole) {
            manifest.entries.push_back(std::move(entry));
        } else {
            plannable_ = false;
        }
    }

    // The method must be one the target's installer decodes, and the level
    // one of the method's own.
    void ReadCompression(const toml::table& root, Manifest& manifest, bool targetRead) {
        // Relies on manifest.target, so Read must have handled the target first. When targetRead
        // is false the target is a mere starting value, and judging the method by it could blame a
        // good setting; the decoding test is skipped then.
        if (const toml::node* node = root.get("compression")) {
            manifest.compressionLine = LineOf(*node);
            const auto* text = node->as_string();
            const std::optional<Compression> method =
                text ? CompressionNamed(text->get()) : std::nullopt;
            if (!method) {
                Problem(LineOf(*node),
                        text ? fmt::format("compression must be \"none\", \"zstd\" or "
                                           "\"deflate\", not \"{}\"",
                                           text->get())
                             : std::string("compression must be a string"));
            } else if (targetRead && !TargetDecodes(manifest.target, *method)) {
                const Compression best = BestCompression(manifest.target);
                Problem(LineOf(*node),
                        fmt::format("the {} installer cannot decode {}: use compression = "
                                    "\"{}\" (or \"none\")",
                                    TargetName(manifest.target), CompressionName(*method),
                                    CompressionName(best)));
            } else {
                // Reached by an accepted method alone. After a problem the manifest keeps its
                // initial compression, and the level below is judged by that.
                manifest.compression = *method;
            }
        }
        // Must follow the choice of method, since each method has its own range and standard
        // level. The standard is stored first, so it stands when the level is missing or refused.
        const LevelRange levels = LevelsOf(manifest.compression);
        manifest.level = levels.standard;
        const toml::node* node = root.get("level");
        if (!node) return;
        const auto* level = node->as_integer();
        if (!level) {
            Problem(LineOf(*node), "level must be an integer");
        } else if (manifest.compression == Compression::kNone) {
            // Without compression, a level is an error when the compression key is absent too. If
            // the key is there, as in compression = "none", the level is passed over without a
            // message and the standard one stays.
            if (!root.get("compression")) {
                Problem(LineOf(*node), "level needs a compression method to apply to");
            }
        } else if (level->get() < levels.least || level->get() > levels.most) {
            Problem(LineOf(*node), fmt::format("level of {} must be {} to {}, not {}",
                                               CompressionName(manifest.compression), levels.least,
                                               levels.most, level->get()));
        } else {
            // TOML integers have 64 bits. The range was tested before this cast, so a value such
            // as 4294967299 is refused instead of wrapping round to 3.
            manifest.level = static_cast<int>(level->get());
        }
    }

    // Reads the whole manifest, with the order mattering in one place: the target comes before the
    // compression. A setting that fails is given an empty or initial value, which is harmless
    // because its problem is already in the list.
    void Read(const toml::table& root, Manifest& manifest) {
        for (auto&& [key, value] : root) {
            if (!Known(kSettings, key.str())) {
                Problem(LineOf(value), fmt::format("unknown setting '{}'", key.str()));
            }
        }
        // A missing setting has no line of its own: point at the top.
        constexpr int kTop = 1;
        // Tells a target that was read from the kHost that ParseManifest puts in beforehand; the
        // field alone cannot show the difference.
        bool targetRead = false;
        if (const toml::node* node = Required(root, "target", kTop, "the target")) {
            if (const auto* text = node->as_string()) {
                if (std::optional<Target> target = TargetNamed(text->get())) {
                    manifest.target = *target;
                    targetRead = true;
                } else {
                    Problem(LineOf(*node), fmt::format("target must be {}, not \"{}\"",
                                                       kTargetNames, text->get()));
                }
            } else {
                Problem(LineOf(*node), "target must be a string");
            }
        }
        if (const toml::node* node = Required(root, "releaser", kTop, "the releaser name")) {
            manifest.releaser =
                LimitedText(*node, "releaser name", 1, package_format::kReleaserCapacity, true)
                    .value_or("");
        }
        // The date and the time must be present but may be empty, as their shortest length is 0.
        // The releaser above needs at least one character.
        if (const toml::node* node = Required(root, "date", kTop, "the release date")) {
            manifest.date =
                LimitedText(*node, "release date", 0, package_format::kDateTimeCapacity, true)
                    .value_or("");
        }
        if (const toml::node* node = Required(root, "time", kTop, "the release time")) {
            manifest.time =
                LimitedText(*node, "release time", 0, package_format::kDateTimeCapacity, true)
                    .value_or("");
        }
        // Without a viewer the installer's launch at the end finds no program
        // and passes on.
        if (const toml::node* node = root.get("viewer")) {
            manifest.viewerLine = LineOf(*node);
            // Read as a name and not as glyphs, unlike the releaser, date, time and title.
            manifest.viewer =
                LimitedText(*node, "viewer name", 1, package_format::kViewerCapacity, false)
                    .value_or("");
        }
        // Without a splash screen the release gets qempack's own picture,
        // which shows the title: by default the manifest's folder name.
        if (const toml::node* node = root.get("splash")) {
            manifest.splashLine = LineOf(*node);
            manifest.splash = HostPath(*node, "splash screen").value_or(fs::path());
        }
        // A title that is given and too long is refused, while a folder name used in its place is
        // cut to fit.
        if (const toml::node* node = root.get("title")) {
            manifest.title =
                LimitedText(*node, "title", 1, splash::kTitleCapacity, true).value_or("");
        } else {
            manifest.title = FolderTitle(path_);
        }
        if (const toml::node* node = root.get("image_size")) {
            manifest.imageSizeLine = LineOf(*node);
            const auto* size = node->as_integer();
            if (!size) {
                Problem(LineOf(*node), "image_size must be an integer");
            } else if (size->get() < 1 || size->get() > INT32_MAX) {
                Problem(LineOf(*node),
                        fmt::format("image_size must be 1 to {}, not {}", INT32_MAX, size->get()));
            } else {
                manifest.imageSize = static_cast<uint32_t>(size->get());
            }
        }
        ReadCompression(root, manifest, targetRead);
        if (!targetRead) plannable_ = false;
        const toml::node* entries = root.get("entry");
        if (!entries) {
            // There is no node to take a line from, so this message names the manifest alone and
            // bypasses Problem.
            problems_.Add(fmt::format("{}: no [[entry]]: a release needs at least one entry",
                                      path_.string()));
        } else if (const toml::array* list = entries->as_array()) {
            for (const toml::node& entry : *list) ReadEntry(entry, manifest);
        } else {
            Problem(LineOf(*entries), "entry must be a list of tables ([[entry]])");
        }
        if (!entries || !entries->as_array()) plannable_ = false;
    }

    // Whether planning may go on after the problems found here: the target
    // that names are judged by is known and every entry was read whole, so
    // that no problem planning finds is an echo of an entry left out (files
    // landing elsewhere without their directory entry, say).
    bool Plannable() const { return plannable_; }

  private:
    const fs::path& path_;
    Problems& problems_;
    // Starts true and is only ever cleared, each time after a problem has been added. The throwing
    // ParseManifest depends on that pairing.
    bool plannable_ = true;
};

// A NUL would cut a host path short where the system reads it ("a.txt\u0000x"
// opens a.txt) and a message where it is printed, so it is refused in any
// key or string before anything else is read.
void FindNuls(const toml::node& node, const fs::path& path, Problems& problems) {
    const auto refuse = [&](const toml::node& at, std::string_view what) {
        problems.Add(
            fmt::format("{}:{}: {} holds a NUL character (\\u0000), which no setting "
                        "may hold",
                        ShownPath(path.string()), LineOf(at), what));
    };
    if (const auto* table = node.as_table()) {
        for (auto&& [key, value] : *table) {
            if (key.str().find('\0') != std::string_view::npos) {
                // The key is not quoted, and the line given is that of its value.
                refuse(value, "a key");
            }
            FindNuls(value, path, problems);
        }
    } else if (const auto* list = node.as_array()) {
        for (const toml::node& item : *list) FindNuls(item, path, problems);
    } else if (const auto* text = node.as_string()) {
        if (text->get().find('\0') != std::string::npos) {
            refuse(node, fmt::format("the string \"{}\"", ShownText(text->get())));
        }
    }
}

}  // namespace

// The same "path:line" form that Reader puts before its messages, for problems found after the
// manifest has been read.
std::string Manifest::Where(int line) const {
    return fmt::format("{}:{}", path.string(), line);
}

// Returns nothing when the manifest cannot be planned with. A manifest that is returned may still
// have left problems in the list, so the caller must look there before building from it.
std::optional<Manifest> ParseManifest(const std::string& text, const std::filesystem::path& path,
                                      Problems& problems) {
    Manifest manifest{};
    manifest.path = path;
    manifest.target = Target::kHost;
    // ReadManifest already reads under this limit; the test here covers text that is handed in
    // directly.
    if (text.size() > kLargestManifest) {
        throw Failure(fmt::format("{}: the manifest is {} bytes, more than the {} it may hold",
                                  ShownPath(path.string()), text.size(), kLargestManifest));
    }
    // Runs on the raw text, ahead of the TOML parser, so a manifest refused for its shape never
    // gets to it.
    if (const std::optional<ShapeProblem> shape = ManifestShapeProblem(text)) {
        throw Failure(
            fmt::format("{}:{}: {}", ShownPath(path.string()), shape->line, shape->message));
    }
    toml::table root;
    try {
        // The parser's own exception is turned into a Failure with the line in front, in the same
        // form as the other messages.
        root = toml::parse(text, path.string());
    } catch (const toml::parse_error& e) {
        throw Failure(fmt::format("{}:{}: {}", ShownPath(path.string()), e.source().begin.line,
                                  e.description()));
    }
    // A NUL would cut a name short wherever it is read: nothing more is read.
    Problems nuls;
    // These go into a list of their own, so they are thrown together at once and do not mix with
    // what the caller has collected.
    FindNuls(root, path, nuls);
    nuls.ThrowIfAny();
    Reader reader(path, problems);
    reader.Read(root, manifest);
    if (!reader.Plannable()) return std::nullopt;
    return manifest;
}

Manifest ParseManifest(const std::string& text, const std::filesystem::path& path) {
    Problems problems;
    std::optional<Manifest> manifest = ParseManifest(text, path, problems);
    problems.ThrowIfAny();
    // There is a manifest to move from here: an empty result always comes with at least one
    // problem, and ThrowIfAny has then already thrown.
    return std::move(*manifest);
}

// A file that cannot be read ends in ReadInputFile and not in the caller's Problems, which takes
// what is found in the text.
std::optional<Manifest> ReadManifest(const std::filesystem::path& path, Problems& problems) {
    return ParseManifest(ReadInputFile(path, kLargestManifest, "manifest").bytes, path, problems);
}

Manifest ReadManifest(const std::filesystem::path& path) {
    return ParseManifest(ReadInputFile(path, kLargestManifest, "manifest").bytes, path);
}

}  // namespace qempack
