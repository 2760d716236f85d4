#pragma once
// The requests of the cloud-storage chain (B2 native API, version 2), built
// byte for byte from an item's members, and the texts the chain shows.
//
// Bodies are sent exactly as written here, with no "Content-Type" on the JSON
// posts; tokens go into "Authorization" as they are, without a scheme word.
// Each builder answers none when its address cannot be formed from the values
// it is given.

#include "backend/net/HttpClient.h"
#include "upload/MediaItemStatus.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zirv::storage {

inline constexpr std::chrono::seconds requestTimeout{60};
inline constexpr std::chrono::seconds transferTimeout{3600};

// The bucket of a media type ("" for a code without one).
QString bucketNameFor(int64_t mediaType);
// The content type a file of that media type is sent with ("" without one).
QString contentTypeFor(int64_t mediaType);

// True for an absolute http(s) address with a host name.
bool isFormableUrl(const QString& url);

// GET <authorisation origin>/b2api/v2/b2_authorize_account, Basic authorisation
// with the built-in key pair.
std::optional<net::HttpRequest> authorisationRequest(const QString& authorisationOrigin);
// POST <api url>/b2api/v2/b2_list_buckets.
std::optional<net::HttpRequest> bucketListRequest(const mediaItemStatus& item);
// POST <api url>/b2api/v2/b2_get_upload_url.
std::optional<net::HttpRequest> uploadUrlRequest(const mediaItemStatus& item);
// POST <upload url>, the body streamed from the item's file.
std::optional<net::HttpRequest> transferRequest(const mediaItemStatus& item, const QString& sha1);
// POST <api url>/b2api/v2/b2_list_file_names.
std::optional<net::HttpRequest> fileNameListRequest(const mediaItemStatus& item);

// The readings of the storage answers. Each takes the body as received (none
// after a transport failure without one) and accepts only a JSON object with
// the members it needs, of the right types.

struct StorageAuthorisation {
    QString authorizationToken;
    QString apiUrl;
};
// b2_authorize_account: "authorizationToken" and "apiUrl", both strings.
std::optional<StorageAuthorisation> readAuthorisation(const std::optional<std::string>& body);

// b2_list_buckets: the "bucketId" (a string) of the first bucket, in
// "buckets", whose "bucketName" is `wanted`; every bucket name met (a string)
// is handed to `seen` in order, up to and including the one found.
std::optional<QString> readBucketId(const std::optional<std::string>& body, const QString& wanted,
                                    const std::function<void(const QString&)>& seen = {});

struct StorageUploadTarget {
    QString uploadUrl;
    QString authorizationToken;
};
// b2_get_upload_url: "uploadUrl" and "authorizationToken", both strings.
std::optional<StorageUploadTarget> readUploadTarget(const std::optional<std::string>& body);

// Whether an address an answer names may be used: an answer that came over
// TLS (`askedUrl` is https) must name an https address, so that no later
// request carries its token in the clear.
bool mayFollow(const QString& askedUrl, const QString& answeredUrl);

// Why the transfer's answer does not confirm the file (none when it does): a
// status other than 200, or an answer whose "fileName", "contentSha1" and
// "contentLength" are not the name, SHA-1 and size that were sent.
std::optional<QString> transferRefusal(const net::HttpResponse& response, const QString& name, const QString& sha1,
                                       int64_t size);

// b2_list_file_names after a transfer: none when the body is not a JSON
// object (it proves nothing); else true when "files" holds at least one
// entry and "nextFileName", trimmed, equals `name`.
std::optional<bool> readConfirmation(const std::optional<std::string>& body, const QString& name);

// What a b2_list_file_names answer starting at `name` says of an earlier
// transfer: stored when its first file is the upload named `name` with this
// SHA-1 (40 hexadecimal digits, either case) and byte count; absent when it
// is a listing without that; unknown when it is no listing at all.
enum class StoredFile { stored, absent, unknown };
StoredFile findStoredFile(const std::optional<std::string>& body, const QString& name, const QString& sha1,
                          int64_t size);

// The absolute file URL of a local file (the registration's metadataFile),
// made from the bytes of its path, so that a name that is not UTF-8 keeps its
// bytes (decoding it first would put replacement characters in their place).
// Bytes are encoded as QUrl encodes a local file's path: everything but the
// unreserved characters, "/", the sub-delimiters, ":", "@", "[" and "]".
QString metadataFileUrl(const std::filesystem::path& location);

// "Uploading <sent> of <size> - <percentage>%" with two decimals, the figures
// in the user's locale.
QString transferProgressText(int64_t sent, int64_t expected, int64_t size);

} // namespace zirv::storage
