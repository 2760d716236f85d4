#include "CDBatchProcessing.h"

namespace zirv {

void CDBatchProcessing::eraseUserData(std::function<void()> done)
{
    // The access classes hold no state: the queued work keeps a copy of them
    // and never refers back to this object, which may be gone by then.
    m_controller.viewContext().perform([batch = *this, done = std::move(done)](StoreContext& context) mutable {
        batch.eraseUserDataNow(context);
        if (done)
            done();
    });
}

void CDBatchProcessing::purgePlaylists(std::function<void()> done)
{
    m_controller.viewContext().perform([batch = *this, done = std::move(done)](StoreContext& context) mutable {
        batch.purgePlaylistsNow(context);
        if (done)
            done();
    });
}

bool CDBatchProcessing::eraseUserDataNow(StoreContext& context)
{
    // Each part is tried whatever became of the one before.
    bool erased = true;
    erased = m_reportCounts.deleteAll(context) && erased;
    erased = m_reportTracks.deleteAll(context) && erased;
    erased = m_classHistoryContents.deleteAll(context) && erased;
    erased = m_classHistory.deleteAll(context) && erased;
    erased = m_configuration.deleteAll(context) && erased;
    erased = m_playlistContent.deleteAll(context) && erased;
    erased = m_playlistDefinition.deleteAll(context) && erased;
    erased = m_purchaseHistory.deleteAll(context) && erased;
    erased = m_userAudio.deleteAll(context) && erased;
    erased = m_userVideo.deleteAll(context) && erased;
    erased = m_userChoreography.deleteAll(context) && erased;
    // What the next account reads starts from the beginning.
    erased = access::clearReadMarkers(context, EntityFamily::user) && erased;
    erased = access::clearReadMarkers(context, EntityFamily::ownedMedia) && erased;
    return erased;
}

void CDBatchProcessing::purgePlaylistsNow(StoreContext& context)
{
    // The markers are read first: the records holding them stay, so the next
    // change request asks from the same point as before.
    const int64_t playlistMarker = m_playlistDefinition.latestUpdateRecord(context);
    const int64_t contentMarker = m_playlistContent.latestUpdateRecord(context);
    const int64_t configurationMarker = m_configuration.latestUpdateRecord(context);

    for (const User_PlaylistDefinition& playlist : m_playlistDefinition.fetchMarkedPlaylists(context)) {
        if (!playlist.entityKey)
            continue;
        if (playlist.updateRecord.value_or(0) == playlistMarker)
            continue;
        const QUuid key = *playlist.entityKey;
        for (const User_Configuration& row : m_configuration.fetchConfigurationOfPlaylist(context, key)) {
            if (!row.entityKey || row.updateRecord.value_or(0) == configurationMarker)
                continue;
            if (!m_configuration.fetchByKey(context, *row.entityKey)
                || !m_configuration.deleteRecord(context, *row.entityKey))
                return;
        }
        for (const User_PlaylistContent& row : m_playlistContent.fetchContentsOfPlaylist(context, key)) {
            if (!row.entityKey || row.updateRecord.value_or(0) == contentMarker)
                continue;
            if (!m_playlistContent.fetchByKey(context, *row.entityKey)
                || !m_playlistContent.deleteRecord(context, *row.entityKey))
                return;
        }
        if (!m_playlistDefinition.deletePlaylist(context, key))
            return;
    }
}

} // namespace zirv
