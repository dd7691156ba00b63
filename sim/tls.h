#pragma once
// A throw-away certificate authority and a site certificate for the https listener, made with
// the openssl tool on first start and kept in a folder for later runs.
#include <string>
#include <vector>

namespace sim {

struct TlsFiles {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

// Creates (or reuses) ca.pem, site.pem and site.key in dir; hosts go into the certificate's
// names. False with a reason when openssl fails.
bool make_certificates(const std::string& dir, const std::vector<std::string>& hosts, TlsFiles& out,
                       std::string& err);

}  // namespace sim
