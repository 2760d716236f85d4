/*
 * Builds a deterministic, synthetic catalogue of linked records for a development server and
 * answers paged sync requests from it. The constructor sizes each table from a share of a
 * requested total and gives every record a counter, in table order, from one increasing sequence.
 * Each table keeps only counter and index pairs. make() rebuilds a full record on demand from
 * hashed seeds, so the same position and index always give the same fields. fill() streams the
 * records whose counter is above a per-table marker, and the lookup helpers map keys, titles or
 * hash codes onto existing records.
 */
#include "devserver/Catalogue.h"

#include "devserver/WireRecords.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zirv::devserver {

namespace {

using json = nlohmann::json;

// Positions in answer order.
enum Position {
    // pCount is the number of tables and sizes every per-table array; the order here must match
    // the rows of catalogueTables(), since both are indexed by the same position.
    pVenue, pMaker, pProgramme, pRelease, pContainer, pContent, pAudio, pVideo, pChoreography,
    pReleaseContent, pBonusGroups, pPlaylist, pPlaylistContent, pTag, pAudioTag, pVideoTag,
    pChoreographyTag, pReportCounts, pReportTracks, pCount
};

// Share of the catalogue per table, in answer order; the last table takes
// what is left. Parents get at least one record so every reference resolves.
constexpr double kShare[pCount] = {0.02, 0.002, 0.005, 0.02, 0.005, 0.01, 0.15, 0.0, 0.05, 0.15,
                                   0.03, 0.03,  0.2,   0.01, 0.15,  0.0,  0.05, 0.04, 0.0};
constexpr bool kParent[pCount] = {true,  true,  true,  true,  true,  true,  true,  false, true, false,
                                  true,  true,  false, true,  false, false, false, false, false};
// Tables that the owned media of registered uploads point at: they get at
// least one record even in a catalogue of size 0, so that a registration can
// always name a definition the client receives (a client refuses an owned
// track or choreography whose definition it does not hold).
constexpr bool kOwnedMediaTarget[pCount] = {false, false, false, false, false, false, true,  false, true, false,
                                            false, false, false, false, false, false, false, false, false};

uint64_t mix(uint64_t x)
{
    // splitmix64: a cheap, well-spread hash for deterministic choices.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Puts the position at bit 40 and the salt at bit 32 above the 32-bit index, so for salts under
// 256 distinct triples give distinct inputs; the same triple always gives the same seed.
uint64_t seedOf(int position, uint32_t index, int salt)
{
    return mix((static_cast<uint64_t>(position) << 40) ^ (static_cast<uint64_t>(salt) << 32) ^ index);
}

constexpr const char* kRegions[] = {"GB", "US", "DE", "NZ", "AU", "FR"};
constexpr const char* kWords[] = {"Power", "Flow",  "Core",  "Pulse", "Rise", "Strike",
                                  "Step",  "Cycle", "Grace", "Drive", "Surge", "Tide"};

// Picks by seed modulo the array length, so any seed maps to a valid entry.
const char* word(uint64_t seed)
{
    return kWords[seed % (sizeof(kWords) / sizeof(kWords[0]))];
}

const char* region(uint64_t seed)
{
    return kRegions[seed % (sizeof(kRegions) / sizeof(kRegions[0]))];
}

std::string numbered(std::string_view prefix, int64_t key)
{
    return std::string(prefix) + " " + std::to_string(key);
}

// Returns 0 when the title lacks the prefix or no digits follow it. from_chars stops at the first
// non-digit, so "Track 12b" gives 12, and "Track -3" gives -3, which callers reject by range.
int64_t keyAfterPrefix(std::string_view title, std::string_view prefix)
{
    if (!title.starts_with(prefix))
        return 0;
    title.remove_prefix(prefix.size());
    int64_t key = 0;
    auto [end, ec] = std::from_chars(title.data(), title.data() + title.size(), key);
    if (ec != std::errc() || end == title.data())
        return 0;
    return key;
}

// Maps a hash code onto a key from 1 to count, or 0 when the table is empty. std::hash output is
// mixed again before the modulo.
int64_t keyFromHash(std::string_view hashCode, int64_t count)
{
    if (count <= 0)
        return 0;
    return 1 + static_cast<int64_t>(mix(std::hash<std::string_view>{}(hashCode)) % static_cast<uint64_t>(count));
}

} // namespace

// Rows are in Position order. A sync identifier of 0 marks a table that table() never finds and
// fill() never sends, here the video and video-tag tables.
const std::vector<CatalogueTable>& catalogueTables()
{
    static const std::vector<CatalogueTable> tables = {
        {1, "listZIRV_GymLocation", "zirvTeachingVenueLocation"},
        {2, "listZIRV_Manufacturer", "zirvManufacturer"},
        {3, "listZIRV_Programme", "zirvProgramme"},
        {4, "listZIRV_ReleaseCollection", "zirvReleaseCollection"},
        {5, "listZIRV_ContainerBlock", "zirvContainerBlock"},
        {6, "listZIRV_ContentBlock", "zirvContentBlock"},
        {7, "listZIRV_AudioDefinition", "zirvAudioDefinition"},
        {0, "listZIRV_VideoDefinition", "zirvVideoDefinition"},
        {9, "listZIRV_ChoreographyDefinition", "zirvChoreographyDefinition"},
        {10, "listZIRV_ReleaseContent", "zirvReleaseContent"},
        {11, "listZIRV_AudioBonusBlockGroups", "zirvAudioBonusBlockGroups"},
        {12, "listZIRV_PlaylistDefinition", "zirvPlaylistDefinition"},
        {13, "listZIRV_PlaylistContent", "zirvPlaylistContent"},
        {14, "listZIRV_Tag", "zirvTag"},
        {15, "listZIRV_AudioDefinitionTag", "zirvAudioDefinitionTag"},
        {0, "listZIRV_VideoDefinitionTag", "zirvVideoDefinitionTag"},
        {17, "listZIRV_ChoreographyDefinitionTag", "zirvChoreographyDefinitionTag"},
        {18, "listZIRV_ReportPlaylistCounts", "zirvReportPlaylistCounts"},
        {19, "listZIRV_ReportPlaylistTracks", "zirvReportPlaylistTracks"},
    };
    return tables;
}

// Worked sizes: with size 0, no share rounds above 0 and parents are not forced, but audio and
// choreography get 1 each, so m_size becomes 2. With size 10, the eleven parents take 1 each, and
// release content, playlist content and audio tags take 1, 2 and 1, so assigned is 15 and the
// report tracks table gets 0.
Catalogue::Catalogue(int64_t size, int64_t firstCounter)
    : m_size(std::max<int64_t>(size, 0))
    , m_lastCounter(firstCounter - 1)
{
    m_tables.resize(pCount);
    int64_t assigned = 0;
    for (int p = 0; p < pCount; ++p) {
        m_tables[p].position = p;
        if (p == pReportTracks)
            continue;
        // The cast truncates, so 10 * 0.15 gives 1, not 2.
        int64_t n = static_cast<int64_t>(static_cast<double>(m_size) * kShare[p]);
        if ((kParent[p] && m_size > 0) || kOwnedMediaTarget[p])
            n = std::max<int64_t>(n, 1);
        m_tables[p].count = n;
        assigned += n;
    }
    // The last table absorbs the remainder, but never below 0 when forced minimums have already
    // passed the requested size.
    m_tables[pReportTracks].count = std::max<int64_t>(m_size - assigned, 0);
    // m_size is recomputed, so it can end up above the requested size but never below it.
    m_size = assigned + m_tables[pReportTracks].count;
    // Counters in answer order, so that a first read is parents first also by
    // counter; later edits (touch) draw new counters from the same sequence.
    int64_t counter = firstCounter;
    // Each table's entries are pushed with rising counters, so every order vector starts sorted by
    // counter, as fill()'s binary search needs.
    for (auto& t : m_tables) {
        t.order.reserve(static_cast<size_t>(t.count));
        for (int64_t i = 0; i < t.count; ++i)
            t.order.push_back({counter++, static_cast<uint32_t>(i)});
    }
    // With no records at all, this leaves firstCounter - 1, the same as the initialiser.
    m_lastCounter = counter - 1;
}

int64_t Catalogue::lastCounter() const
{
    // Shared lock: readers run concurrently, and this call waits only while a writer holds the
    // mutex.
    std::shared_lock lock(m_mutex);
    return m_lastCounter;
}

// Linear search, because sync identifiers are not positions. The matching index into
// catalogueTables() is also the index into m_tables, since both follow Position order. Identifiers
// of 0 or below return null at once.
Catalogue::Table* Catalogue::table(int syncIdentifier)
{
    if (syncIdentifier <= 0)
        return nullptr;
    const auto& tables = catalogueTables();
    for (size_t p = 0; p < tables.size(); ++p)
        if (tables[p].syncIdentifier == syncIdentifier)
            return &m_tables[p];
    return nullptr;
}

const Catalogue::Table* Catalogue::table(int syncIdentifier) const
{
    // Forwards to the non-const overload, which only reads.
    return const_cast<Catalogue*>(this)->table(syncIdentifier);
}

int64_t Catalogue::count(int syncIdentifier) const
{
    const auto* t = table(syncIdentifier);
    // Unknown or unsent identifiers count as 0.
    return t ? t->count : 0;
}

int64_t Catalogue::pick(int parentPosition, uint64_t seed) const
{
    const int64_t n = countAt(parentPosition);
    // Chooses a parent key from 1 to n, or 0 when the parent table is empty. For example, n = 5
    // with seed 13 gives 1 + 13 % 5 = 4.
    return n <= 0 ? 0 : 1 + static_cast<int64_t>(seed % static_cast<uint64_t>(n));
}

json Catalogue::make(int position, uint32_t index, int64_t counter) const
{
    const auto& info = catalogueTables()[static_cast<size_t>(position)];
    json r = defaultRecord(info.recordName);
    // Keys are 1-based, so index 0 is key 1, the key that record() and the definition lookups
    // accept.
    const int64_t key = static_cast<int64_t>(index) + 1;
    // Each field uses its own salt, so fields of one record vary independently, yet rebuilding the
    // same record always reproduces them.
    auto s = [&](int salt) { return seedOf(position, index, salt); };
    r["entityKey"] = key;
    r["statusCode"] = 1;
    r["updateRecord"] = counter;
    switch (position) {
    case pVenue:
        r["mapAnnotationTitle"] = numbered("Venue", key);
        r["mapAnnotationSubtitle"] = std::string(word(s(1))) + " Studio";
        r["entityTitle"] = numbered("Venue", key) + " " + word(s(2)) + " Gym";
        r["entityAddress"] = std::to_string(1 + s(3) % 200) + " High Street";
        r["contactEmail"] = "venue" + std::to_string(key) + "@example.org";
        r["contactPhone"] = "+44 20 7946 " + std::to_string(1000 + s(4) % 9000);
        r["contactWeb"] = "https://venue" + std::to_string(key) + ".example.org";
        r["extraInformation"] = "Open daily";
        // Latitude is -60.00 to 59.99 and longitude -170.00 to 169.99, both in steps of 0.01,
        // rounded through float so they match single-precision values.
        r["mapLatitude"] = static_cast<double>(static_cast<float>(-60.0 + (s(5) % 12000) / 100.0));
        r["mapLongitude"] = static_cast<double>(static_cast<float>(-170.0 + (s(6) % 34000) / 100.0));
        r["userRegionCode"] = region(s(7));
        break;
    case pMaker:
        r["entityTitle"] = numbered("Maker", key);
        r["contactWeb"] = "https://maker" + std::to_string(key) + ".example.org";
        break;
    case pProgramme:
        r["zirv_ManufacturerEntityKey"] = pick(pMaker, s(1));
        r["entityTitle"] = std::string(word(s(2))) + " " + std::to_string(key);
        r["entityDescription"] = "A programme of " + std::string(word(s(3))) + " classes";
        r["entityType"] = 1 + static_cast<int>(s(4) % 3);
        // Any colour below 0xFFFFFF; the modulo excludes that value itself.
        r["colour"] = static_cast<int>(s(5) % 0xFFFFFF);
        r["colourContrast"] = static_cast<int>(s(6) % 2);
        r["displayOrder"] = static_cast<int>(index);
        break;
    case pRelease: {
        r["zirv_ProgrammeEntityKey"] = pick(pProgramme, s(1));
        r["entityTitle"] = numbered("Release", key);
        r["entityQualifier"] = "Q" + std::to_string(1 + s(2) % 4);
        char date[16];
        std::snprintf(date, sizeof date, "%04d/%02d/%02d", 2015 + static_cast<int>(s(3) % 10),
                      1 + static_cast<int>(s(4) % 12), 1 + static_cast<int>(s(5) % 28));
        r["releaseDate"] = date;
        r["allowedLocations"] = 1 + static_cast<int>(s(6) % 7);
        r["entityType"] = 1;
        break;
    }
    case pContainer:
        r["entityTitle"] = numbered("Container", key);
        break;
    case pContent:
        r["entityTitle"] = numbered("Block", key);
        r["collectiveName"] = std::string(word(s(1))) + " block";
        r["allowedLocations"] = 1 + static_cast<int>(s(2) % 7);
        break;
    case pAudio:
        r["runningTime"] = 150 + static_cast<int>(s(1) % 300);
        r["titlePPL"] = numbered("Track", key);
        r["titlePPLFree"] = numbered("Track", key) + " (free)";
        r["titleStreaming"] = numbered("Track", key) + " " + word(s(2));
        r["artistPPL"] = numbered("Artist", static_cast<int64_t>(1 + s(3) % 500));
        // Copies the value just set, so all three artist fields are the same.
        r["artistPPLFree"] = r["artistPPL"];
        r["artistStreaming"] = r["artistPPL"];
        r["entityType"] = 1;
        r["beatsPerMinute"] = 90 + static_cast<int>(s(4) % 70);
        r["allowedLocations"] = 1 + static_cast<int>(s(5) % 7);
        break;
    case pChoreography:
        r["title1"] = numbered("Choreography", key);
        r["title2"] = word(s(1));
        r["title3"] = word(s(2));
        r["entityType"] = 2;
        break;
    case pReleaseContent:
        r["zirv_ReleaseCollectionEntityKey"] = pick(pRelease, s(1));
        r["zirv_ContainerBlockEntityKey"] = pick(pContainer, s(2));
        r["zirv_ContentBlockEntityKey"] = pick(pContent, s(3));
        r["zirv_AudioDefinitionEntityKey"] = pick(pAudio, s(4));
        // Video links are fixed at 0 because the video table is always empty.
        r["zirv_VideoDefinitionEntityKey"] = 0;
        r["zirv_ChoreographyDefinitionEntityKey"] = pick(pChoreography, s(5));
        r["containerBlockOrder"] = static_cast<int>(s(6) % 12);
        r["contentBlockOrder"] = static_cast<int>(s(7) % 12);
        r["primaryMediaType"] = 0;
        break;
    case pBonusGroups:
        r["bonusBlockGroupId"] = static_cast<int64_t>(1 + s(1) % 1000);
        r["zirv_ContainerBlockEntityKey"] = pick(pContainer, s(2));
        r["zirv_ContentBlockEntityKey"] = pick(pContent, s(3));
        r["zirv_AudioDefinitionEntityKey"] = pick(pAudio, s(4));
        r["groupNumber"] = static_cast<int>(s(5) % 8);
        r["displayOrder"] = static_cast<int>(index);
        break;
    case pPlaylist:
        r["zirv_ReleaseCollectionEntityKey"] = pick(pRelease, s(1));
        r["title"] = numbered("Playlist", key);
        r["subtitle"] = word(s(2));
        r["displayOrder"] = static_cast<int>(index);
        r["entityType"] = 1;
        // The template is drawn from the same playlist table, so a playlist can name itself.
        r["zirv_PlaylistDefinitionTemplateEntityKey"] = pick(pPlaylist, s(3));
        r["indicatorFlag"] = 0;
        break;
    case pPlaylistContent:
        r["zirv_ReleaseCollectionEntityKey"] = pick(pRelease, s(1));
        r["zirv_ContainerBlockEntityKey"] = pick(pContainer, s(2));
        r["zirv_ContentBlockEntityKey"] = pick(pContent, s(3));
        r["zirv_AudioDefinitionEntityKey"] = pick(pAudio, s(4));
        r["zirv_VideoDefinitionEntityKey"] = 0;
        r["zirv_ChoreographyDefinitionEntityKey"] = pick(pChoreography, s(5));
        r["zirv_AudioBonusBlockGroupEntityKey"] = pick(pBonusGroups, s(6));
        r["zirv_PlaylistDefinitionEntityKey"] = pick(pPlaylist, s(7));
        r["containerBlockOrder"] = static_cast<int>(s(8) % 12);
        r["contentBlockOrder"] = static_cast<int>(s(9) % 12);
        r["zirv_PlaylistContentTemplateEntityKey"] = 0;
        break;
    case pTag:
        r["entityTitle"] = std::string(word(s(1))) + " " + std::to_string(key);
        r["groupNumber"] = static_cast<int>(s(2) % 5);
        r["displayOrder"] = static_cast<int>(index);
        r["orderingMethod"] = static_cast<int>(s(3) % 2);
        break;
    case pAudioTag:
        r["zirv_AudioDefinitionEntityKey"] = pick(pAudio, s(1));
        r["zirv_TagEntityKey"] = pick(pTag, s(2));
        r["restrictionsFlag"] = 0;
        break;
    case pChoreographyTag:
        r["zirv_ChoreographyDefinitionEntityKey"] = pick(pChoreography, s(1));
        r["zirv_TagEntityKey"] = pick(pTag, s(2));
        break;
    case pReportCounts:
        r["reportNumber"] = static_cast<int64_t>(1 + s(1) % 10);
        r["userRegionCode"] = region(s(2));
        r["graphAxisLabel"] = numbered("Week", static_cast<int64_t>(1 + s(3) % 52));
        r["itemType"] = static_cast<int64_t>(s(4) % 3);
        r["itemCount1"] = static_cast<int64_t>(s(5) % 1000);
        r["itemCount2"] = static_cast<int64_t>(s(6) % 1000);
        break;
    case pReportTracks:
        r["reportNumber"] = static_cast<int64_t>(1 + s(1) % 10);
        r["userRegionCode"] = region(s(2));
        r["itemType"] = static_cast<int64_t>(s(3) % 3);
        r["itemCount"] = static_cast<int64_t>(s(4) % 1000);
        r["itemValue"] = static_cast<double>(static_cast<float>((s(5) % 10000) / 100.0));
        break;
    // Positions without a case, such as video and video tags, keep only the default record and the
    // three common fields.
    default:
        break;
    }
    return r;
}

Catalogue::Page Catalogue::fill(json& answer, const std::unordered_map<int, int64_t>& markers, int pageSize) const
{
    // The whole page is built under one shared lock, so the tables it reads do not change while
    // the page is built.
    std::shared_lock lock(m_mutex);
    Page page;
    const auto& tables = catalogueTables();
    for (size_t p = 0; p < tables.size(); ++p) {
        const auto& info = tables[p];
        if (info.syncIdentifier == 0)
            continue;
        auto found = markers.find(info.syncIdentifier);
        // A table with no marker starts from 0, which sends every record whose counter is
        // positive.
        const int64_t marker = found == markers.end() ? 0 : found->second;
        const auto& order = m_tables[p].order;
        // Finds the first entry whose counter is above the marker; with counters 100 to 104 and
        // marker 102, sending starts at 103.
        auto it = std::upper_bound(order.begin(), order.end(), marker,
                                   [](int64_t value, const Entry& e) { return value < e.counter; });
        // operator[] adds the list key even if no record follows, and push_back turns it into an
        // array.
        auto& list = answer[std::string(info.listName)];
        for (; it != order.end(); ++it) {
            // The limit is checked before each record, so moreDataAvailable is set only when a
            // record is left over. If exactly pageSize records remain, it stays false. A pageSize
            // of 0 or less returns at the first pending record.
            if (page.returned >= pageSize) {
                page.moreDataAvailable = true;
                return page;
            }
            list.push_back(make(static_cast<int>(p), it->index, it->counter));
            ++page.returned;
        }
    }
    return page;
}

// Returns JSON null for an unknown table or a key outside 1 to count. Otherwise it rebuilds the
// record with that entry's current counter.
json Catalogue::record(int syncIdentifier, int64_t key) const
{
    std::shared_lock lock(m_mutex);
    const auto* t = table(syncIdentifier);
    if (!t || key < 1 || key > t->count)
        return nullptr;
    // The search is by index rather than by position, since the entries are ordered by counter.
    for (const auto& e : t->order)
        if (e.index == static_cast<uint32_t>(key - 1))
            return make(t->position, e.index, e.counter);
    return nullptr;
}

int64_t Catalogue::audioDefinitionFor(std::string_view title, std::string_view hashCode) const
{
    const int64_t n = countAt(pAudio);
    const int64_t named = keyAfterPrefix(title, "Track ");
    // A title such as "Track 12" picks key 12 when 12 is within the audio table. Otherwise the
    // hash code picks a key, and 0 comes back only when the table is empty.
    return named >= 1 && named <= n ? named : keyFromHash(hashCode, n);
}

int64_t Catalogue::choreographyDefinitionFor(std::string_view title, std::string_view hashCode) const
{
    const int64_t n = countAt(pChoreography);
    const int64_t named = keyAfterPrefix(title, "Choreography ");
    // Same rule as for audio, with the "Choreography " prefix and the choreography table's count.
    return named >= 1 && named <= n ? named : keyFromHash(hashCode, n);
}

} // namespace zirv::devserver
