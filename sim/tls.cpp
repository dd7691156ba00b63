/*
 * Builds a small certificate chain by running the openssl tool: a self-signed CA, then a key and
 * signing request for the site, then the site certificate signed by that CA. The order matters
 * because signing reads the files of the first two steps, and the first failure ends the run. When
 * the three result files are already there, no step runs and the host list is not looked at.
 */
#include "tls.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace sim {

namespace {

// A file of zero length counts as missing, so it does not pass for a finished certificate or key.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs openssl with an argument vector (no shell), its output discarded.
bool run_openssl(const std::vector<std::string>& args, std::string& err) {
    std::vector<char*> argv;
    std::string prog = "openssl";
    argv.push_back(prog.data());
    // posix_spawnp wants writable char pointers, so the arguments are copied. argv points into
    // these strings, so copy must stay alive and unchanged until the spawn.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        err = "openssl could not be started";
        return false;
    }
    int status = 0;
    // A signal can interrupt waitpid; only then is it called again, so the child is still reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        err = "openssl " + args[0] + " failed";
        return false;
    }
    return true;
}

}  // namespace

bool make_certificates(const std::string& dir, const std::vector<std::string>& hosts, TlsFiles& out,
                       std::string& err) {
    ::mkdir(dir.c_str(), 0700);
    out.ca_file = dir + "/ca.pem";
    out.cert_file = dir + "/site.pem";
    out.key_file = dir + "/site.key";
    if (exists(out.ca_file) && exists(out.cert_file) && exists(out.key_file)) return true;
    std::string ca_key = dir + "/ca.key", csr = dir + "/site.csr", ext = dir + "/site.ext";
    // -nodes leaves the keys unencrypted; without it openssl would want a passphrase.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};
    std::vector<std::string> ca_args = {"req", "-x509"};
    ca_args.insert(ca_args.end(), ec.begin(), ec.end());
    for (const char* a :
         {"-days", "3650", "-subj", "/CN=Tamarisk practice site CA", "-addext",
          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        ca_args.push_back(a);
    ca_args.insert(ca_args.end(), {"-keyout", ca_key, "-out", out.ca_file});
    if (!run_openssl(ca_args, err)) return false;
    std::vector<std::string> csr_args = {"req"};
    csr_args.insert(csr_args.end(), ec.begin(), ec.end());
    // hosts must not be empty, as its first entry becomes the common name.
    csr_args.insert(csr_args.end(), {"-subj", "/CN=" + hosts.front(), "-keyout", out.key_file, "-out", csr});
    if (!run_openssl(csr_args, err)) return false;
    {
        // Every host is listed: a wildcard does not cover names two labels deep.
        std::ofstream f(ext);
        // Hosts a and b give subjectAltName=DNS:a,DNS:b,IP:127.0.0.1. The enclosing block closes
        // the stream, so the text is written out before openssl reads it.
        f << "subjectAltName=";
        for (size_t i = 0; i < hosts.size(); ++i) f << (i ? "," : "") << "DNS:" << hosts[i];
        f << ",IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n";
    }
    if (!run_openssl({"x509", "-req", "-in", csr, "-CA", out.ca_file, "-CAkey", ca_key, "-CAcreateserial",
                      "-out", out.cert_file, "-days", "825", "-sha256", "-extfile", ext},
                     err))
        return false;
    ::chmod(out.key_file.c_str(), 0600);
    return true;
}

}  // namespace sim
