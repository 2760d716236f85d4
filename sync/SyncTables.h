#pragma once
// The synchronised tables: each table's number on the wire, its answer list,
// its wire record and its store entity, declared once; and the orders in
// which the exchanges report, apply and upload them.
//
//   CatalogueTable<N>  the seventeen catalogue tables (N = 1..7, 9..15, 17..19)
//   UserTable<N>       the ten user and owned-media tables besides the account
//                      (51, which has its own access class); the six two-way
//                      tables also name their upload list
//
// Orders are integer sequences walked with forEachTable:
//   catalogueOrder       change list and applying, parents before children
//   userChangeListOrder  the user-data change list (51 first)
//   userApplyOrder       applying a user-data answer; owned media come before
//                        the class-history contents that refer to them
//   twoWayOrder          upload, confirmation, rejection and forced download

#include "backend/wire/SyncRecords.h"
#include "store/CDAccess.h"

#include <string_view>
#include <type_traits>
#include <utility>

namespace zirv::sync {

template <int Number>
struct CatalogueTable;
template <int Number>
struct UserTable;

#define ZIRV_CATALOGUE_TABLE(number, list, Entity)                                              \
    template <>                                                                                  \
    struct CatalogueTable<number> {                                                             \
        using entity = Entity;                                                                  \
        using record = decltype(zirvChangesOutput::list)::value_type;                           \
        static constexpr auto answerList = &zirvChangesOutput::list;                            \
        static constexpr std::string_view listName = #list;                                     \
    };

ZIRV_CATALOGUE_TABLE(1, listZIRV_GymLocation, ZIRV_GymLocation)
ZIRV_CATALOGUE_TABLE(2, listZIRV_Manufacturer, ZIRV_Manufacturer)
ZIRV_CATALOGUE_TABLE(3, listZIRV_Programme, ZIRV_Programme)
ZIRV_CATALOGUE_TABLE(4, listZIRV_ReleaseCollection, ZIRV_ReleaseCollection)
ZIRV_CATALOGUE_TABLE(5, listZIRV_ContainerBlock, ZIRV_ContainerBlock)
ZIRV_CATALOGUE_TABLE(6, listZIRV_ContentBlock, ZIRV_ContentBlock)
ZIRV_CATALOGUE_TABLE(7, listZIRV_AudioDefinition, ZIRV_AudioDefinition)
ZIRV_CATALOGUE_TABLE(9, listZIRV_ChoreographyDefinition, ZIRV_ChoreographyDefinition)
ZIRV_CATALOGUE_TABLE(10, listZIRV_ReleaseContent, ZIRV_ReleaseContent)
ZIRV_CATALOGUE_TABLE(11, listZIRV_AudioBonusBlockGroups, ZIRV_AudioBonusBlockGroups)
ZIRV_CATALOGUE_TABLE(12, listZIRV_PlaylistDefinition, ZIRV_PlaylistDefinition)
ZIRV_CATALOGUE_TABLE(13, listZIRV_PlaylistContent, ZIRV_PlaylistContent)
ZIRV_CATALOGUE_TABLE(14, listZIRV_Tag, ZIRV_Tag)
ZIRV_CATALOGUE_TABLE(15, listZIRV_AudioDefinitionTag, ZIRV_AudioDefinitionTag)
ZIRV_CATALOGUE_TABLE(17, listZIRV_ChoreographyDefinitionTag, ZIRV_ChoreographyDefinitionTag)
ZIRV_CATALOGUE_TABLE(18, listZIRV_ReportPlaylistCounts, ZIRV_ReportPlaylistCounts)
ZIRV_CATALOGUE_TABLE(19, listZIRV_ReportPlaylistTracks, ZIRV_ReportPlaylistTracks)
#undef ZIRV_CATALOGUE_TABLE

#define ZIRV_USER_TABLE_BODY(number, list, Entity)                                              \
    using entity = Entity;                                                                      \
    using record = decltype(userStructureDownloadChangesOutput::list)::value_type;              \
    static constexpr auto answerList = &userStructureDownloadChangesOutput::list;               \
    static constexpr std::string_view listName = #list;
#define ZIRV_USER_TABLE(number, list, Entity)                                                   \
    template <>                                                                                  \
    struct UserTable<number> {                                                                  \
        ZIRV_USER_TABLE_BODY(number, list, Entity)                                              \
        static constexpr bool twoWay = false;                                                   \
    };
#define ZIRV_TWO_WAY_TABLE(number, list, Entity)                                                \
    template <>                                                                                  \
    struct UserTable<number> {                                                                  \
        ZIRV_USER_TABLE_BODY(number, list, Entity)                                              \
        static constexpr auto uploadList = &userStructureUpdatesInput::list;                    \
        static constexpr bool twoWay = true;                                                    \
    };

ZIRV_USER_TABLE(41, listOps_UserAudio, Ops_UserAudio)
ZIRV_USER_TABLE(43, listOps_UserChoreography, Ops_UserChoreography)
ZIRV_TWO_WAY_TABLE(52, listUser_PlaylistDefinition, User_PlaylistDefinition)
ZIRV_TWO_WAY_TABLE(53, listUser_PlaylistContent, User_PlaylistContent)
ZIRV_TWO_WAY_TABLE(54, listUser_Configuration, User_Configuration)
ZIRV_TWO_WAY_TABLE(55, listUser_ClassHistory, User_ClassHistory)
ZIRV_TWO_WAY_TABLE(56, listUser_ClassHistoryContents, User_ClassHistoryContents)
ZIRV_USER_TABLE(57, listUser_ReportPlaylistCounts, User_ReportPlaylistCounts)
ZIRV_USER_TABLE(58, listUser_ReportPlaylistTracks, User_ReportPlaylistTracks)
ZIRV_TWO_WAY_TABLE(59, listUser_PurchaseHistory, User_PurchaseHistory)
#undef ZIRV_USER_TABLE_BODY
#undef ZIRV_USER_TABLE
#undef ZIRV_TWO_WAY_TABLE

// The account's table: applied through CDUser_Account, not the generic family.
inline constexpr int accountTable = 51;

template <int... Numbers>
using TableOrder = std::integer_sequence<int, Numbers...>;

using CatalogueOrder = TableOrder<1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19>;
using UserChangeListOrder = TableOrder<accountTable, 54, 52, 53, 55, 56, 59, 41, 43, 57, 58>;
using UserApplyOrder = TableOrder<54, 52, 53, 55, 41, 43, 56, 59, 57, 58>;
using TwoWayOrder = TableOrder<54, 52, 53, 55, 56, 59>;

// Calls f.template operator()<N>() for every table number N of the order.
template <int... Numbers, class F>
void forEachTable(std::integer_sequence<int, Numbers...>, F&& f)
{
    (f.template operator()<Numbers>(), ...);
}

// Whether `number` is one of the six two-way tables.
constexpr bool isTwoWayTable(int number)
{
    return number == 54 || number == 52 || number == 53 || number == 55 || number == 56 || number == 59;
}

// Calls f.template operator()<N>() for the two-way table `number`; false when
// it is not one.
template <class F>
bool withTwoWayTable(int number, F&& f)
{
    bool found = false;
    forEachTable(TwoWayOrder {}, [&]<int N>() {
        if (N == number) {
            found = true;
            f.template operator()<N>();
        }
    });
    return found;
}

} // namespace zirv::sync
