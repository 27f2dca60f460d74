/*
 * Turns stored notes into Markdown files below the user's documents folder. A note is first read
 * and checked, then rendered in memory to a file name and a text, and then written out. The single
 * export and the bulk export share that rendering and the folder set-up, and differ in where the
 * notes come from and what a failure does. Both ask the desktop to show the result and ignore
 * whether that worked, since the files are already written by then.
 */
#include "notes/markdown.h"

#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "cloud/rest/request.h"
#include "notes/args.h"
#include "notes/folder.h"
#include "notes/store.h"
#include "notes/when.h"
#include "platform/desktop/folders.h"
#include "platform/shell.h"
#include "util/unicode.h"

namespace pelimo::notes {

namespace fs = std::filesystem;

namespace {

// Letters, digits, blanks, hyphens and low lines; everything else goes.
std::string title_part(std::string_view title) {
  // Walks by code point, so a multi-byte letter is kept or dropped whole. Slashes and dots are
  // dropped, so a title cannot add path components: "Q3: plan/draft" becomes "Q3 plandraft". A
  // title with nothing to keep gives an empty string.
  std::string kept;
  for (std::size_t at = 0; at < title.size();) {
    const auto d = text::decode(title, at);
    if (text::is_alphanumeric(d.cp) || d.cp == U' ' || d.cp == U'-' || d.cp == U'_')
      kept.append(title.substr(at, d.len));
    at += d.len;
  }
  return std::string(text::trim(kept));
}

// A path may hold bytes that are not UTF-8, while the JSON answers that carry this text must be
// UTF-8.
std::string path_text(const fs::path& path) { return text::well_formed(path.string()); }

// A file address for the opener, each part of the absolute path escaped.
std::string file_uri(const fs::path& path) {
  std::string out = "file://";
  for (const auto& part : path.relative_path()) out += "/" + cloud::path_segment(part.string());
  return out;
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  // The returned bool is false for a folder that already exists, so failure is judged by the error
  // code alone.
  fs::create_directories(folder, ec);
  if (ec) return Error(ec.message());
  return ok();
}

}  // namespace

std::string transcript_text(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    if (!out.empty()) out += '\n';
    // Tested before the speaker number, so a "me" line reads "Me" even when it carries one.
    if (line.who == "me")
      out += "Me";
    else if (line.speaker)
      out += fmt::format("Speaker {}", *line.speaker);
    else
      out += "Them";
    out += ": ";
    out += line.text;
  }
  return out;
}

std::pair<std::string, std::string> markdown_file(const Clock& clock, const Note& note) {
  std::string date;
  if (auto when = local_civil(clock, note.id)) date = date_stamp(*when);
  std::string name = date + " " + title_part(note.title) + ".md";

  std::string md(text::trim(note.notes));
  if (note.context.is_object()) {
    // The context is free-form JSON, so the key and its type are checked before use. Text that is
    // missing, not a string or blank leaves the section out.
    auto typed = note.context.find("typed");
    if (typed != note.context.end() && typed->is_string()) {
      const std::string_view mine = text::trim(typed->get_ref<const std::string&>());
      if (!mine.empty()) {
        md += "\n\n---\n\n## My notes\n\n";
        md += mine;
      }
    }
  }
  if (!note.asks.empty()) {
    md += "\n\n---\n\n## Questions";
    for (const Ask& ask : note.asks) {
      md += "\n\n**Q: ";
      md += ask.q;
      md += "**\n\n";
      md += text::trim(ask.a);
    }
  }
  md += "\n\n---\n\n## Transcript\n\n";
  // Markdown joins lines parted by a single line feed into one paragraph; doubling it makes each
  // transcript line its own.
  md += text::replace_all(transcript_text(note.lines), "\n", "\n\n");
  md += '\n';
  return {std::move(name), std::move(md)};
}

Result<fs::path> export_folder(app::App&) {
  auto home = desktop::home_dir();
  if (!home) return Error("unknown path");
  const fs::path folder = desktop::documents_dir(*home) / "Pelimo Notes";
  if (auto made = create_folders(folder); !made) return made.error();
  return folder;
}

app::Answer notes_export(app::App& app, std::uint64_t id) {
  // Loaded before the folder is made, so an id that cannot be loaded leaves nothing new on disk.
  auto note = load(app, id);
  if (!note) return note.error();
  auto [name, text] = markdown_file(app.clock, *note);
  auto folder = export_folder(app);
  if (!folder) return folder.error();
  const fs::path file = *folder / name;
  if (auto written = write_file(file, text); !written) return written.error();
  (void)app.shell.reveal_file(file);
  return json::Ordered(path_text(file));
}

app::Answer notes_export_all(app::App& app) {
  const auto now = local_civil(app.clock, now_ms(app.clock));
  const std::string stamp = now ? date_stamp(*now) : std::string();
  auto folder = export_folder(app);
  if (!folder) return folder.error();
  const fs::path dated = *folder / ("All notes " + stamp);
  if (auto made = create_folders(dated); !made) return made.error();

  std::error_code ec;
  fs::directory_iterator it(dir(app), ec);
  if (ec) return Error(ec.message());
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    auto text = read_utf8_file(path);
    // A file that cannot be read, or does not parse as a note, is passed over and not counted. A
    // failed write below ends the whole export instead, leaving the files written so far in place.
    if (!text) continue;
    auto note = read_note_text(*text);
    if (!note) continue;
    auto [name, md] = markdown_file(app.clock, *note);
    if (auto written = write_file(dated / name, md); !written) return written.error();
    ++count;
  }
  (void)app.shell.open_url(file_uri(dated));
  json::Ordered answer;
  answer["count"] = count;
  answer["folder"] = path_text(dated);
  return answer;
}

void register_export_commands(app::CommandRegistry& registry) {
  registry.on_main("notes_export", [](app::App& app, const json::Value& args) -> app::Answer {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return id.error();
    return notes_export(app, *id);
  });
  registry.on_main("notes_export_all", [](app::App& app, const json::Value&) { return notes_export_all(app); });
}

}  // namespace pelimo::notes
