#!/usr/bin/env python3
"""scripts/check_layers.py on a small tree: a pure library (utility_domain)
and an I/O library (utility_base), each with one source file holding the
case's lines."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_layers.py")
sys.path.insert(0, os.path.dirname(CHECK))
import check_layers  # noqa: E402

CMAKE = {
    "utility": "add_library(utility_base STATIC log/writer.cpp)\n"
               "add_library(utility_domain STATIC domain/pure.cpp)\n"
               "target_link_libraries(utility_domain PUBLIC utility_base)\n",
    "service": "", "photo-watcher": "", "query-tool": "",
}
PURE_FILE = "utility/domain/pure.cpp"
IO_FILE = "utility/log/writer.cpp"

# The lines start on line 2 of the file. The expected problems, without the
# file's name: "<line>: <what>".
FOUND = [
    ('FILE* f = fopen("a", "w");', ["2: utility_domain is pure but does file or socket I/O: fopen()"]),
    ("int fd = ::open(path, O_RDONLY);", ["2: utility_domain is pure but does file or socket I/O: ::open()"]),
    ("int fd = open(path, O_RDONLY);", ["2: utility_domain is pure but does file or socket I/O: open()"]),
    ("std::ofstream out(path);", ["2: utility_domain is pure but does file or console I/O: std::ofstream"]),
    ('std::ifstream in(path);\nstd::fstream both(path);',
     ["2: utility_domain is pure but does file or console I/O: std::ifstream",
      "3: utility_domain is pure but does file or console I/O: std::fstream"]),
    ('mkdir("./xml", 0755);', ["2: utility_domain is pure but does file or socket I/O: mkdir()"]),
    ('std::remove("a.txt");', ["2: utility_domain is pure but does file or socket I/O: std::remove()"]),
    ('::unlink("a.txt");', ["2: utility_domain is pure but does file or socket I/O: ::unlink()"]),
    ("int s = socket(AF_INET, SOCK_DGRAM, 0);\nbind(s, a, n);\nconnect(s, a, n);\nsend(s, p, 1, 0);",
     ["2: utility_domain is pure but does file or socket I/O: socket()",
      "3: utility_domain is pure but does file or socket I/O: bind()",
      "4: utility_domain is pure but does file or socket I/O: connect()",
      "5: utility_domain is pure but does file or socket I/O: send()"]),
    ("::write(fd, p, n);", ["2: utility_domain is pure but does file or socket I/O: ::write()"]),
    ('writeTextFile("./id.txt", text, "w");',
     ["2: utility_domain is pure but does file or socket I/O: writeTextFile()"]),
    ('std::filesystem::create_directories("xml");',
     ["2: utility_domain is pure but does file I/O: std::filesystem::create_directories"]),
    ('namespace fs = std::filesystem;\nfs::rename(a, b);', ["3: utility_domain is pure but does file I/O: fs::rename"]),
    ('logLine("时间 = %s\\n", t);', ["2: utility_domain is pure but writes to the run log: logLine()"]),
    ('logVerbose("x\\n");\nlogText(line);',
     ["2: utility_domain is pure but writes to the run log: logVerbose()",
      "3: utility_domain is pure but writes to the run log: logText()"]),
    ('RepeatSummary summary("非法数据被忽略");', ["2: utility_domain is pure but writes to the run log: RepeatSummary"]),
    ('CappedFolder::badFiles("./xml").write(name, bytes, caps);',
     ["2: utility_domain is pure but does file or console I/O: CappedFolder"]),
    ('std::cerr << "x";', ["2: utility_domain is pure but does file or console I/O: std::cerr"]),
    # A quote in a character literal opens no string.
    ("char q = '\"'; FILE* f = fopen(\"a\", \"r\");",
     ["2: utility_domain is pure but does file or socket I/O: fopen()"]),
    # A comment ends at its line end.
    ('int a = 0;  // no file here\nfclose(f);', ["3: utility_domain is pure but does file or socket I/O: fclose()"]),
]

CLEAN = [
    '// fopen("a", "w") and logLine() in a comment',
    "/* socket(\n   mkdir( */ int x = 1;",
    'const char* text = "mkdir(, open( and logLine(";',
    'const char* text = R"(fopen("a") logLine(")";',
    'const char* text = "a \\" fopen(";',
    "file.open(path);\nreader->connect(port);\nsender.send(frame);",
    "auto call = std::bind(f, 1);",
    "v.erase(std::remove(v.begin(), v.end(), 0), v.end());",
    'std::snprintf(buffer, sizeof buffer, "%d", 1);',
    "void sendFrame(int); int openCount = reopen(3); bool logLines = true;",
    'std::filesystem::path p = std::filesystem::path("a") / "b";',
    "CappedFolderCaps caps; int logLineCount = 0;",
    "int n = 1'000'000; auto f = fopenCount(n);",
]


def run_tree(cmake, files):
    with tempfile.TemporaryDirectory() as root:
        for folder, text in cmake.items():
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            with open(os.path.join(root, folder, "CMakeLists.txt"), "w", encoding="utf-8") as file:
                file.write(text)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write("#include <cstdio>\n" + text + "\n")
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, encoding="utf-8")
        return run.returncode, run.stdout


def run_check(pure_text, io_text=""):
    return run_tree(CMAKE, {PURE_FILE: pure_text, IO_FILE: io_text})


class PureLibraryIo(unittest.TestCase):
    def test_io_in_a_pure_library_fails_naming_file_and_line(self):
        for lines, expected in FOUND:
            with self.subTest(lines=lines):
                code, output = run_check(lines)
                problems = [line for line in output.splitlines() if line.startswith(PURE_FILE + ":")]
                self.assertEqual(problems, [PURE_FILE + ":" + e for e in expected], output)
                self.assertEqual(code, 1, output)

    def test_clean_pure_library_passes(self):
        for lines in CLEAN:
            with self.subTest(lines=lines):
                code, output = run_check(lines)
                self.assertEqual(code, 0, output)

    def test_io_library_may_do_io(self):
        code, output = run_check("int x = 1;", "\n".join(lines for lines, _ in FOUND))
        self.assertEqual(code, 0, output)

    def test_every_run_log_entry_point_counts_as_logging(self):
        with open(os.path.join(ROOT, "utility", "log", "run_log.h"), encoding="utf-8") as file:
            header = check_layers.strip_code(file.read())
        declared = set(re.findall(r"^[\w:<>*& ]+?\b(\w+)\s*\(", header, re.M))
        self.assertTrue(declared)
        self.assertEqual(declared - check_layers.LOG_CALLS, set())


# A service subsystem's file (service/store/) and main.cpp, which holds main()
# alone and stays outside the project's namespaces.
SERVICE_CMAKE = dict(CMAKE, service="add_library(service_store STATIC store/record_store.cpp)\n"
                                    "add_executable(tolvane main.cpp)\n"
                                    "target_link_libraries(tolvane PRIVATE service_store)\n")
STORE_FILE = "service/store/record_store.cpp"
IN_NAMESPACE = [
    "namespace tolvane::store {\nclass RecordStore {};\n}  // namespace tolvane::store",
    "namespace tolvane::store {\nnamespace {\nint kept = 0;\n}  // namespace\n}  // namespace tolvane::store",
]
OUTSIDE = [
    "class RecordStore {};",
    # Another subsystem's namespace is not its own.
    "namespace tolvane::swipe {\nclass RecordStore {};\n}  // namespace tolvane::swipe",
    "// namespace tolvane::store {\nclass RecordStore {};",
    'const char* text = "namespace tolvane::store {";',
]


class ServiceNamespaces(unittest.TestCase):
    def test_subsystem_file_outside_its_namespace_fails(self):
        for text in OUTSIDE:
            with self.subTest(text=text):
                code, output = run_tree(SERVICE_CMAKE, {STORE_FILE: text, "service/main.cpp": "int main() {}"})
                self.assertEqual(output.splitlines()[0],
                                 STORE_FILE + ": declares its names outside the namespace tolvane::store", output)
                self.assertEqual(code, 1, output)

    def test_subsystem_file_in_its_namespace_and_main_pass(self):
        for text in IN_NAMESPACE:
            with self.subTest(text=text):
                code, output = run_tree(SERVICE_CMAKE, {STORE_FILE: text, "service/main.cpp": "int main() {}"})
                self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
