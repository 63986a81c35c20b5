// A key and a self-signed certificate for one host name, made with the openssl tool, for
// tests of https against netphone-service (--tls-cert, --tls-key). Called from any thread.
#pragma once

#include <string>

#include "RunCommand.h"

namespace testsupport {

// Writes `keyFile` and `certFile` (PEM) for `name` alone; true when openssl succeeded.
inline bool makeCertificate(const std::string& name, const std::string& keyFile,
                            const std::string& certFile) {
    return runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                       "-addext", "subjectAltName=DNS:" + name, "-keyout", keyFile, "-out",
                       certFile});
}

}  // namespace testsupport
