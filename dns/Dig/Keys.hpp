#pragma once

// The keys of the dig wrapper's result document, and those of the delv document that it reads.
// The error keys of the codes come from err_to_string.

namespace Network_tools {
namespace Dig {
namespace keys {

inline constexpr const char* url = "hv-dns.results.url";
inline constexpr const char* server_name = "hv-dns.results.server.name";
inline constexpr const char* server_address = "hv-dns.results.server.address";
inline constexpr const char* server_port = "hv-dns.results.server.port";
inline constexpr const char* server_duration = "hv-dns.results.server.duration.ms";
inline constexpr const char* protocol = "hv-dns.results.protocol";
inline constexpr const char* question_class = "hv-dns.results.question.class";
inline constexpr const char* question_type = "hv-dns.results.question.type";
inline constexpr const char* question_name = "hv-dns.results.question.name";
inline constexpr const char* duration = "hv-dns.results.duration.ms";
inline constexpr const char* id = "hv-dns.results.id";
inline constexpr const char* status = "hv-dns.results.status";
inline constexpr const char* flags = "hv-dns.results.flags";
inline constexpr const char* received_bytes = "hv-dns.results.received-bytes";
inline constexpr const char* nsid = "hv-dns.results.nsid";
inline constexpr const char* client_subnet = "hv-dns.results.edns-client-subnet";
inline constexpr const char* hostname_bind = "hv-dns.results.hostname-bind";
inline constexpr const char* dnssec_duration = "hv-dns.results.dnssec-duration.ms";
inline constexpr const char* error_code = "common.results.error-code";
inline constexpr const char* error_details = "common.results.error-details";

// Record keys: section prefix + "." + field.
inline constexpr const char* answer = "hv-dns.results.answer";
inline constexpr const char* authority = "hv-dns.results.authority";
inline constexpr const char* additional = "hv-dns.results.additional";

// The delv document, and the names its trace keys take in the dig document.
inline constexpr const char* delv_duration = "hv-delv.test.duration.ms";
inline constexpr const char* delv_trace = "hv-delv.test.trace";
inline constexpr const char* delv_trust_chain = "hv-delv.test.trust-chain";
inline constexpr const char* dnssec_trace = "hv-dns.results.dnssec-trace";
inline constexpr const char* dnssec_trust_chain = "hv-dns.results.dnssec-trust-chain";

}  // namespace keys
}  // namespace Dig
}  // namespace Network_tools
