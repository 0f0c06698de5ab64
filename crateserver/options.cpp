/*
 * Builds kova-crated's option table around a TServerOptions and uses it both to parse the command
 * line and to print the help. Each Apply lambda writes into the options it captures by reference,
 * so the table must not outlive them. ParseServerArguments sets the default port before parsing
 * and wraps any error with a pointer to --help. ServerUsageText builds the same table over a
 * throwaway options object, only for its help lines.
 */
#include "crateserver/options.h"

#include "cli/optiontable.h"
#include "wire/kovadefs.h"

#include <cstdlib>

namespace crated {

namespace {

std::vector<cli::TOption> Table(TServerOptions &o) {
    return {
        {"config", "", "FILE",
         "serve the crates, modules, inputs and faults of this JSON file\n"
         "(default: the built-in configuration)",
         [&o](const std::string &v, std::string &m) {
             // "--config=" with nothing after it gives an empty value, which is refused.
             if (v.empty()) {
                 m = "--config: a file name is needed";
                 return false;
             }
             o.ConfigPath = v;
             return true;
         }},
        {"port", "", "N",
         "listen on TCP port N of 127.0.0.1 (default " + std::to_string(KOVA_SERVER_PORT) +
             "); 0: any free port",
         [&o](const std::string &v, std::string &m) {
             // strtoul would take "80x" by stopping at x, and would turn "-1" into a huge value.
             // The end check refuses the first and the '-' test the second, and "70000" fails the
             // bound. An empty value parses as 0 with end already at the terminator, so v.empty()
             // is needed to refuse it.
             char *end = nullptr;
             const unsigned long port = std::strtoul(v.c_str(), &end, 10);
             if (v.empty() || v[0] == '-' || !end || *end != 0 || port > 65535) {
                 m = "--port: '" + v + "' is not a port number 0 to 65535";
                 return false;
             }
             o.Port = static_cast<std::uint16_t>(port);
             return true;
         }},
        {"log", "", "", "one line per connection and request on standard output",
         [&o](const std::string &, std::string &) { return o.Log = true; }},
        {"version", "", "", "print the version and exit",
         [&o](const std::string &, std::string &) { return o.Version = true; }},
        {"help", "h", "", "print this help and exit",
         [&o](const std::string &, std::string &) { return o.Help = true; }},
    };
}

} // namespace

TServerParse ParseServerArguments(const std::vector<std::string> &args) {
    TServerParse result;
    // Set before Parse, so a --port given on the command line overrides it.
    result.Options.Port = KOVA_SERVER_PORT;
    // The table's lambdas refer to result.Options, which lives through the whole parse.
    const std::string error = cli::Parse(Table(result.Options), args);
    if (!error.empty()) {
        // Ok stays false, and main prints Message and exits with the usage status.
        result.Message = "kova-crated: " + error + "\nTry: kova-crated --help\n";
        return result;
    }
    result.Ok = true;
    return result;
}

std::string ServerUsageText() {
    // Only the table's texts are read, so the lambdas bound to unused are never called.
    TServerOptions unused;
    return "Usage: kova-crated [--config FILE] [--port N] [--log]\n"
           "       kova-crated --version | -h | --help\n"
           "\n"
           "Serves simulated KOVA crates and KOVA8 modules on 127.0.0.1 and prints the\n"
           "address it listens on. SIGHUP reads the --config file again; SIGTERM or\n"
           "SIGINT ends the server.\n"
           "\n" +
           cli::OptionsHelp(Table(unused)) +
           "\n"
           "Exit status: 0 when ended by a signal; 1 when the port is in use or the\n"
           "configuration is bad; 2 for a wrong command line.\n"
           "More: man kova-crated\n";
}

std::string ServerVersionText() {
    return std::string("kova-crated ") + KOVA_VERSION + "\n";
}

} // namespace crated
