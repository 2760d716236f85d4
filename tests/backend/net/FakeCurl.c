/* A stand-in for libcurl with every function the network library looks up,
 * each of which aborts if called, reporting version 7.74.0. Built with
 * FAKE_CURL_WITHOUT_URL_STRERROR it lacks one function instead (and reports
 * a version new enough). The network library must refuse both at load. */

#include <stdlib.h>

#define STUB(name) \
    void name(void); \
    void name(void) { abort(); }

STUB(curl_global_init)
STUB(curl_free)
STUB(curl_easy_init)
STUB(curl_easy_cleanup)
STUB(curl_easy_setopt)
STUB(curl_easy_getinfo)
STUB(curl_easy_strerror)
STUB(curl_multi_init)
STUB(curl_multi_cleanup)
STUB(curl_multi_add_handle)
STUB(curl_multi_remove_handle)
STUB(curl_multi_perform)
STUB(curl_multi_poll)
STUB(curl_multi_wakeup)
STUB(curl_multi_info_read)
STUB(curl_slist_append)
STUB(curl_slist_free_all)
STUB(curl_url)
STUB(curl_url_cleanup)
STUB(curl_url_get)
STUB(curl_url_set)
#ifndef FAKE_CURL_WITHOUT_URL_STRERROR
STUB(curl_url_strerror)
#endif

/* The head of libcurl's curl_version_info_data, and room for the rest. */
struct VersionInfo {
    int age;
    const char* version;
    unsigned int version_num;
    char rest[512];
};

#ifdef FAKE_CURL_WITHOUT_URL_STRERROR
static struct VersionInfo info = {10, "8.0.0", 0x080000, {0}};
#else
static struct VersionInfo info = {10, "7.74.0", 0x074a00, {0}};
#endif

const struct VersionInfo* curl_version_info(int which);
const struct VersionInfo* curl_version_info(int which)
{
    (void)which;
    return &info;
}
