#!/usr/bin/env python3
"""Checks that the code keeps to the layers the build defines and reads its
configuration in the settings files only.

Reads the libraries of utility/ and service/ from their CMakeLists.txt, then
fails when
  - a file includes a project header of a library its own library does not
    link (directly or through others),
  - the libraries link each other in a circle,
  - a pure library links ACE, ODBC or libcurl, or one of its files includes
    their headers,
  - a file reads the configuration directly: only the settings files
    (*_settings.cpp) and utility/config itself call the INI reader.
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
}
FOLDERS = ["utility", "service", "photo-watcher", "query-tool"]
INI_READ = re.compile(r'\bread(Int|String|AppInt|AppString|ListSetting|PairListSetting)\s*\(')


def read_libraries(root):
    sources, links = {}, {}
    for folder in FOLDERS:
        text = open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        for name, body in re.findall(r"add_(?:library|executable)\(\s*(\w+)\s+(?:STATIC\s+)?([^)]*)\)", text):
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
