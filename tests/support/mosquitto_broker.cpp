/*
 * Starts a private mosquitto broker on a free local port for a test, with its config, keys and log
 * kept in a work folder. TLS adds a throwaway CA and a server certificate signed by it, and a user
 * name turns on a password file. The broker is started through a shell with BackgroundCommand, and
 * the constructor waits for " running" in its log. Any failure is kept in `problem_`.
 * clientOptions gives mosquitto clients the matching host, port, CA and credentials.
 */
#include "tests/support/mosquitto_broker.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "tests/support/program_output.h"
#include "tests/support/udp_client.h"

namespace {

// Throwaway keys: EC is quick to make.
const char* const kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

std::string currentUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    // Falls back to "root" when the effective user has no passwd entry.
    return entry ? entry->pw_name : "root";
}

}  // namespace

BackgroundCommand::BackgroundCommand(const std::string& commandLine) {
    // The shell puts the command in the background and `echo $!` prints its process id; stdin
    // comes from /dev/null.
    const auto [output, code] = runCommand(commandLine + " </dev/null & echo $!");
    pid_ = code == 0 ? std::atoi(output.c_str()) : -1;
}

void BackgroundCommand::stop() {
    // Only a positive id is signalled, and clearing it makes a second stop do nothing.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = -1;
}

MosquittoBroker::MosquittoBroker(const Options& options) : options_(options), port_(freeTcpPort()) {
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\npersistence false\n"
                         // Run as root, the broker would change to a user that cannot read the test's files.
                         "user " + currentUser() + "\n";
    if (options_.tls) {
        // On failure no broker is started; makeCertificates has already recorded the cause in
        // `problem_`.
        if (!makeCertificates()) return;
        config += "cafile " + caFile() + "\ncertfile " + work_.file("server.crt") + "\nkeyfile " +
                  work_.file("server.key") + "\n";
    }
    if (options_.user.empty()) {
        config += "allow_anonymous true\n";
    } else {
        // -c creates the password file and -b takes the password from the command line.
        const auto [output, code] = runCommand("mosquitto_passwd -c -b " + work_.file("passwd") + " '" + options_.user +
                                               "' '" + options_.password + "'");
        if (code != 0) {
            problem_ = "mosquitto_passwd: " + output;
            return;
        }
        config += "allow_anonymous false\npassword_file " + work_.file("passwd") + "\n";
    }
    writeFileBytes(work_.file("mosquitto.conf"), config);
    process_ = std::make_unique<BackgroundCommand>("/usr/sbin/mosquitto -c " + work_.file("mosquitto.conf") + " >" +
                                                   work_.file("broker.txt") + " 2>&1");
    // Polls up to 200 times every 50 ms, about ten seconds, for the broker to report it is
    // running.
    for (int i = 0; i < 200 && !running_; ++i) {
        running_ = log().find(" running") != std::string::npos;
        if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!running_) problem_ = "mosquitto did not start: " + log();
}

bool MosquittoBroker::makeCertificates() {
    const std::string d = work_.path() + "/";
    writeFileBytes(d + "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // A self-signed CA, then the server's key and request, then the request signed by that CA;
    // each step uses files the previous one wrote.
    const std::string steps[] = {
        std::string("openssl req -x509 ") + kNewKey + " -keyout " + d + "ca.key -out " + d +
            "ca.crt -days 2 -subj /CN=tolvane-test-ca -addext basicConstraints=critical,CA:TRUE",
        std::string("openssl req ") + kNewKey + " -keyout " + d + "server.key -out " + d +
            "server.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -out " +
            d + "server.crt -days 2 -extfile " + d + "server.ext",
    };
    // Stops at the first failing step and keeps its command and output in `problem_`.
    for (const std::string& step : steps) {
        const auto [output, code] = runCommand(step);
        if (code != 0) {
            problem_ = step + ": " + output;
            return false;
        }
    }
    return true;
}

std::string MosquittoBroker::log() const { return readFileBytes(work_.file("broker.txt")); }

std::string MosquittoBroker::clientOptions() const {
    std::string options = "-h 127.0.0.1 -p " + std::to_string(port_);
    if (options_.tls) options += " --cafile " + caFile();
    if (!options_.user.empty()) options += " -u '" + options_.user + "' -P '" + options_.password + "'";
    return options;
}

std::string MosquittoBroker::retained(const std::string& topic) const {
    // Only a retained message arrives at once; -W ends the wait when there is none.
    const auto [output, code] = runCommand("mosquitto_sub " + clientOptions() + " -C 1 -W 2 -t '" + topic + "'");
    // A timeout or any other failure returns an empty string.
    if (code != 0) return std::string();
    return output.substr(0, output.find('\n'));
}
