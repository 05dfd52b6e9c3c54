#!/usr/bin/env python3
"""Checks that the code keeps to the layers the build defines and reads its
configuration in the settings files only.

Reads the libraries of utility/ and service/ from their CMakeLists.txt, then
fails when
  - a file includes a project header of a library its own library does not
    link (directly or through others),
  - the libraries link each other in a circle,
  - a library links one that SEAMS keeps it from,
  - a pure library links ACE, ODBC or libcurl, or one of its files includes
    their headers,
  - a file of a pure library calls a file, socket or console function, uses
    a file stream or writes to the run log (comments and strings are left
    out of the search),
  - a file reads the configuration directly: only the settings files
    (*_settings.cpp) and utility/config itself call the INI reader,
  - a file of a service subsystem (service/<folder>/) does not declare its
    names in the namespace tolvane::<folder> (service/main.cpp holds main()
    only and stays outside).
Usage: scripts/check_layers.py [source-root]
"""
import os
import re
import sys

PURE = {"service_protocol", "service_messages", "service_list_keys", "service_decision", "utility_domain",
        "service_observe_events",
        "photo_watcher_plan"}
FORBIDDEN_IN_PURE_LINKS = {"PkgConfig::ACE", "ODBC::ODBC", "CURL::libcurl"}
FORBIDDEN_IN_PURE_INCLUDES = re.compile(r'#\s*include\s*<(ace/|sql\.h|sqlext\.h|sqltypes\.h|curl/)')
# Headers without a source file of their own, in folders that hold more than one library.
HEADER_OWNERS = {
    "service/lists/list_person_lookup.h": "service_list_keys",
    "service/messages/person_lookup.h": "service_messages",
    "service/observe/decision_listener.h": "service_observe_events",
    "service/workers/database_job.h": "service_database_job",
    "utility/identity/id_fields.h": "utility_domain",
    "utility/record/recent_times.h": "utility_domain",
}
# Links a library must not gain back, not even through others: the transport
# asks for pending rights through an installed answer, and the store names its
# database job without the worker pools.
SEAMS = {
    "service_transport": {"service_rights"},
    "service_store": {"service_workers"},
}
# What a pure library must not call: names that only mean I/O, matched when
# unqualified, "::" or "std::" (remove() with other than one argument is the
# algorithm).
IO_CALLS = {
    # files and folders
    "fopen", "freopen", "fdopen", "fclose", "fread", "fwrite", "fflush", "fputs", "fputc", "putc", "fgets", "fgetc",
    "getc", "fprintf", "vfprintf", "fscanf", "fseek", "ftell", "rewind", "tmpfile", "popen", "pclose", "creat",
    "mkdir", "mkdirat", "rmdir", "remove", "rename", "renameat", "unlink", "unlinkat", "link", "symlink", "truncate",
    "ftruncate", "opendir", "fdopendir", "readdir", "closedir", "scandir", "chmod", "chown", "stat", "lstat",
    "fstat", "access", "fsync",
    # the project's own (utility/text/file_name.h, utility/log/text_file.h)
    "openFile", "fileExists", "makeDirectory", "fileSize", "removeFile", "renameFile", "replaceFileWhole",
    "writeFileWhole", "copyFileWhole", "writeAll", "readWholeFile", "readFileStart", "writeTextFile",
    # sockets
    "socket", "socketpair", "listen", "accept", "accept4", "sendto", "sendmsg", "recvfrom", "recvmsg",
    "getaddrinfo", "gethostbyname", "setsockopt",
    # the console
    "printf", "vprintf", "puts", "putchar", "perror",
}
# Names the standard library also uses for something pure (std::bind): an
# I/O call only unqualified or "::".
IO_CALLS_UNQUALIFIED = {"open", "openat", "bind", "connect", "send", "recv"}
# POSIX calls whose names members commonly take: only as "::read(" and so on.
IO_CALLS_GLOBAL = {"read", "write", "close", "pread", "pwrite", "lseek"}
# The entry points of utility/log/run_log.h and the other helpers that write
# log lines or the console.
LOG_CALLS = {
    "openLog", "closeLog", "startLogWriter", "flushLog", "writeQueuedLogLinesAfterCrash", "logLine", "logText",
    "logError", "logWarning", "logInfo", "setLogFilesKept",
    "logVerbose", "setVerbose", "isVerbose", "setLogSizeLimit", "setConsoleStream",
    "printConsole", "flushRepeatSummaries",
}
# Types whose use is I/O: file streams, the console, the capped folders and
# the log's helpers.
IO_TYPES = re.compile(r'(?<![\w.>:])(?:std::)?(?:basic_)?(?:ofstream|ifstream|fstream|filebuf)\b|'
                      r'\bstd::(?:cout|cerr|clog|wcout|wcerr)\b|'
                      r'(?<![\w.>:])CappedFolder\b')
LOG_TYPES = re.compile(r'(?<![\w.>:])(?:FunctionTrace|RepeatSummary|LogThrottle)\b')
FILESYSTEM_CALLS = (r'(create_directory|create_directories|remove|remove_all|rename|copy|copy_file|copy_symlink|'
                    r'create_symlink|create_directory_symlink|create_hard_link|resize_file|permissions|'
                    r'last_write_time|directory_iterator|recursive_directory_iterator|exists|file_size|status|'
                    r'symlink_status|is_directory|is_regular_file|is_empty|current_path|temp_directory_path|space|'
                    r'canonical|weakly_canonical|equivalent|read_symlink)\b')
FOLDERS = ["utility", "service", "photo-watcher", "query-tool"]
SERVICE_NAMESPACE = re.compile(r"^\s*namespace\s+tolvane::(\w+)\s*\{", re.M)
INI_READ = re.compile(r'\bread(Int|String|AppInt|AppString|ListSetting|PairListSetting)\s*\(')


def read_libraries(root):
    sources, links = {}, {}
    for folder in FOLDERS:
        text = open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        for name, body in re.findall(r"add_(?:library|executable)\(\s*(\w+)\s*(?:(?:STATIC|INTERFACE)\b)?([^)]*)\)", text):
            for source in body.split():
                sources[os.path.normpath(os.path.join(folder, source))] = name
            links.setdefault(name, set())
        for name, body in re.findall(r"target_link_libraries\(\s*(\w+)\s+([^)]*)\)", text):
            links.setdefault(name, set()).update(w for w in body.split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    return sources, links


def owner_of(path, sources):
    if path in HEADER_OWNERS:
        return HEADER_OWNERS[path]
    stem, _ = os.path.splitext(path)
    if stem + ".cpp" in sources:
        return sources[stem + ".cpp"]
    folder = os.path.dirname(path)
    owners = {t for s, t in sources.items() if os.path.dirname(s) == folder}
    return owners.pop() if len(owners) == 1 else None


def strip_code(text):
    """The text with comments, string and character literals blanked out;
    line ends stay, so line numbers do not move."""
    out = []
    i, n = 0, len(text)
    blank = lambda part: re.sub(r"[^\n]", " ", part)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delimiter = text[i + 2:text.find("(", i + 2)]
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('R"' + blank(text[i + 2:end - 1]) + '"')
            i = end
            continue
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
            out.append(c + blank(text[i + 1:end - 1]) + c)
            i = end
            continue
        else:
            out.append(c)
            i += 1
            continue
        out.append(blank(text[i:end]))
        i = end
    return "".join(out)


def call_arguments(code, open_paren):
    """How many arguments the call whose "(" is at open_paren has."""
    depth, count, empty = 0, 1, True
    for c in code[open_paren:]:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return 0 if empty else count
        elif c == "," and depth == 1:
            count += 1
        elif not c.isspace() and depth >= 1:
            empty = False
    return count


CALL = re.compile(r"(?P<qualifier>(?:\b\w+)?::)?\s*\b(?P<name>\w+)\s*\(")


def pure_io_uses(text):
    """(line, what) for each I/O call, file stream or log call in a file of a
    pure library."""
    code = strip_code(text)
    uses = []
    line_of = lambda at: code.count("\n", 0, at) + 1
    for match in CALL.finditer(code):
        name, qualifier = match.group("name"), (match.group("qualifier") or "").replace(" ", "")
        before = code[:match.start()].rstrip()
        if not qualifier and (before.endswith(".") or before.endswith("->")):
            continue  # a member
        if name in LOG_CALLS and qualifier in ("", "::"):
            uses.append((line_of(match.start("name")), f"writes to the run log: {name}()"))
        elif ((name in IO_CALLS and qualifier in ("", "::", "std::"))
              or (name in IO_CALLS_UNQUALIFIED and qualifier in ("", "::"))
              or (name in IO_CALLS_GLOBAL and qualifier == "::")):
            if name == "remove" and call_arguments(code, match.end() - 1) != 1:
                continue
            uses.append((line_of(match.start("name")), f"does file or socket I/O: {qualifier}{name}()"))
    for match in IO_TYPES.finditer(code):
        uses.append((line_of(match.start()), f"does file or console I/O: {match.group(0)}"))
    for match in LOG_TYPES.finditer(code):
        uses.append((line_of(match.start()), f"writes to the run log: {match.group(0)}"))
    aliases = re.findall(r"namespace\s+(\w+)\s*=\s*(?:::)?std::filesystem\s*;", code)
    spaces = "|".join(["std::filesystem"] + [re.escape(a) for a in aliases])
    for match in re.finditer(r"(?<![\w:])(?:" + spaces + r")::" + FILESYSTEM_CALLS, code):
        uses.append((line_of(match.start()), f"does file I/O: {match.group(0)}"))
    return sorted(uses)


def closure(name, links, seen=None):
    seen = set() if seen is None else seen
    for dep in links.get(name, ()):
        if dep not in seen:
            seen.add(dep)
            closure(dep, links, seen)
    return seen


def find_circle(links):
    state = {}

    def visit(name, path):
        state[name] = 1
        for dep in links.get(name, ()):
            if dep not in links:
                continue
            if state.get(dep) == 1:
                return path + [dep]
            if dep not in state:
                found = visit(dep, path + [dep])
                if found:
                    return found
        state[name] = 2
        return None

    for name in sorted(links):
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(root)
    sources, links = read_libraries(".")
    problems = []

    circle = find_circle(links)
    if circle:
        problems.append("libraries link in a circle: " + " -> ".join(circle))

    for name in sorted(PURE):
        bad = closure(name, links) & FORBIDDEN_IN_PURE_LINKS
        if bad:
            problems.append(f"{name} is pure but links {', '.join(sorted(bad))}")

    for name, below in sorted(SEAMS.items()):
        bad = closure(name, links) & below
        if bad:
            problems.append(f"{name} links {', '.join(sorted(bad))} across its seam")

    for folder in FOLDERS:
        for directory, _, files in os.walk(folder):
            for file in sorted(files):
                if not file.endswith((".h", ".cpp")):
                    continue
                path = os.path.normpath(os.path.join(directory, file))
                owner = owner_of(path, sources)
                if owner is None:
                    problems.append(f"{path}: belongs to no library")
                    continue
                allowed = closure(owner, links) | {owner}
                if owner in PURE:
                    for number, what in pure_io_uses(open(path, encoding="utf-8").read()):
                        problems.append(f"{path}:{number}: {owner} is pure but {what}")
                parts = path.split(os.sep)
                if parts[0] == "service" and len(parts) > 2:
                    spaces = SERVICE_NAMESPACE.findall(strip_code(open(path, encoding="utf-8").read()))
                    if parts[1] not in spaces:
                        problems.append(f"{path}: declares its names outside the namespace tolvane::{parts[1]}")
                reads_settings = file.endswith("_settings.cpp") or directory.startswith("utility/config")
                for number, line in enumerate(open(path, encoding="utf-8"), 1):
                    if not reads_settings and INI_READ.search(line):
                        problems.append(f"{path}:{number}: reads the configuration outside a settings file")
                    if owner in PURE and FORBIDDEN_IN_PURE_INCLUDES.search(line):
                        problems.append(f"{path}:{number}: {owner} is pure: {line.strip()}")
                    match = re.match(r'\s*#\s*include\s*"((?:utility|service|photo-watcher)/[^"]+)"', line)
                    if not match:
                        continue
                    target = owner_of(os.path.normpath(match.group(1)), sources)
                    if target is not None and target not in allowed:
                        problems.append(f"{path}:{number}: {owner} includes {match.group(1)} of {target}, "
                                        f"which it does not link")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers kept: {len(links)} libraries, {len(sources)} sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
