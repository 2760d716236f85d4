#!/usr/bin/env bash
# Regenerates the seed inputs of fuzz/corpus/ (the committed seeds are what
# the fuzz runs start from; regenerating is only needed when a record
# changes). Backend answers and requests are real exchanges with the
# reference server (a small catalogue, small pages), storage seeds and media
# files come from the test fixtures.
#
#   fuzz/make-seeds.sh BUILD_DIR     (a build with zirv2-devserver, e.g. build/normal)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: make-seeds.sh BUILD_DIR}" && pwd)
corpus="$root/fuzz/corpus"
work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

secret=$(sed -n 's/^set(ZIRV_APPLICATION_SECRET "\(.*\)" CACHE.*/\1/p' "$root/cmake/BuildValues.cmake")
"$build/devserver/zirv2-devserver" --data-dir "$work/data" --backend-port 0 --storage-port 0 \
    --catalogue-size 40 --page-size 4 --pbkdf2-iterations 1000 >"$work/out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q "ZIRV_BACKEND_URL" "$work/out" 2>/dev/null && break; sleep 0.1; done
backend=$(sed -n 's/.*ZIRV_BACKEND_URL=\([^ ]*\).*/\1/p' "$work/out" | head -1)
[ -n "$backend" ] || { cat "$work/out"; exit 1; }

# seed TARGET NAME SELECTOR-BYTE FILE: the selector byte, then the file.
seed() {
    mkdir -p "$corpus/$1"
    { printf "\\x$(printf %02x "$3")"; cat "$4"; } >"$corpus/$1/$2"
}
# call OPERATION SELECTOR(request) SELECTOR(answer) NAME BODY
call() {
    printf '%s' "$5" >"$work/request"
    curl -sS -X POST --data-binary @"$work/request" "$backend/api/$1" >"$work/answer"
    seed devserver_request "$4" "$2" "$work/request"
    seed wire_decode "$4" "$3" "$work/answer"
}

login="{\"securityToken\":\"$secret\",\"securityEmail\":\"coach@example.org\",\"securityPassword\":\"pass1234\""
call zirvAccountCreate 1 1 account-create "$login,\"userRegionCode\":\"GB\",\"userLanguageCode\":\"en\"}"
call zirvAccountLogin 0 0 account-login "$login}"
token=$(sed -n 's/.*"accessToken":"\([0-9A-F-]*\)".*/\1/p' "$work/answer" | head -1)
security="\"currentSecurity\":{\"accessToken\":\"$token\"}"
call zirvAccountChangePassword 2 2 change-password \
    "{$security,\"securityEmail\":\"coach@example.org\",\"securityCurrentPassword\":\"pass1234\",\"securityNewPassword\":\"pass5678\"}"
call zirvDefinedStructureChangesRead 3 3 catalogue-page "{$security,\"currentChanges\":[{\"syncIdentifier\":1,\"updateRecord\":0}]}"
call zirvUserStructureChangesRead 4 4 user-data "{$security,\"currentChanges\":[{\"syncIdentifier\":50,\"updateRecord\":0}]}"
call zirvUserStructureForceDownload 5 4 force-download "{$security,\"currentChanges\":[]}"
call zirvUserStructureChangesUpdate 6 5 user-update \
    "{$security,\"listUser_Configuration\":[],\"listUser_PlaylistDefinition\":[],\"listUser_PlaylistContent\":[],\"listUser_ClassHistory\":[],\"listUser_ClassHistoryContents\":[],\"listUser_PurchaseHistory\":[]}"
hash='{"fileHashCode":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","fileSize":1419,"itemPlatform":1}'
call zirvUserAudioHashcode 7 6 audio-hashcode "{$security,${hash#\{}"
call zirvUserChoreographyHashcode 8 7 choreography-hashcode "{$security,${hash#\{}"
call zirvUserAudioCreate 9 8 audio-create \
    "{$security,\"fileGuidName\":\"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95.mp3\",\"fileHashCode\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\"fileSize\":1419,\"uploadPlatform\":1,\"metadataTitle\":\"Aqua\",\"metadataArtist\":\"Bo\",\"metadataAlbum\":\"Cee (MP3)\",\"metadataFile\":\"file:///home/coach/Music/tone%20one.mp3\"}"
call zirvUserChoreographyCreate 10 9 choreography-create \
    "{$security,\"fileGuidName\":\"0B7D2F95-E7B3-4F60-9A18-3C6E5D2A9C41.pdf\",\"fileHashCode\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\"fileSize\":461,\"uploadPlatform\":1,\"metadataTitle\":\"notes (PDF)\",\"metadataAuthor\":\"\",\"metadataFile\":\"file:///home/coach/notes.pdf\"}"
# An owned audio record alone (selector 10).
sed -n 's/.*"listOps_UserAudio":\[\({[^]]*}\)\].*/\1/p' "$corpus/wire_decode/user-data" | sed 's/},{.*/}/' >"$work/audio"
[ -s "$work/audio" ] && seed wire_decode owned-audio 10 "$work/audio"

# Storage calls of the reference server: upload headers (11), a Basic
# authorisation (12), a JSON body (13).
printf 'Authorization: 4_0123\nX-Bz-File-Name: music/5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95.mp3\nContent-Type: audio/mpeg4-generic\nContent-Length: 1419\nX-Bz-Content-Sha1: 0123456789abcdef0123456789abcdef01234567\nX-Bz-Info-src_last_modified_millis: 1700000000000\n' >"$work/h1"
seed devserver_request upload-headers 11 "$work/h1"
printf 'X-Bz-File-Name: notes%%20one.pdf\nContent-Length: 501\nX-Bz-Content-Sha1: hex_digits_at_end\nContent-Type: b2/x-auto\n' >"$work/h2"
seed devserver_request upload-headers-at-end 11 "$work/h2"
printf 'Basic %s' "$(printf 'keyid:applicationkey' | base64 -w0)" >"$work/basic"
seed devserver_request basic-authorisation 12 "$work/basic"
printf '{"bucketId":"b2bucket0123","startFileName":"a.mp3","maxFileCount":1}' >"$work/list"
seed devserver_request list-file-names 13 "$work/list"

# Percent-encoding and address helpers: a path (0), header bytes (1), an
# address, bucket id and file name separated by NUL bytes (2).
printf '/home/coach/Music/Tone one (live) #1.mp3' >"$work/p"; seed url_helpers file-path 0 "$work/p"
printf '/home/coach/M\xfcsik/\xe2\x99\xaa 100%%.m4a' >"$work/p"; seed url_helpers file-path-bytes 0 "$work/p"
printf 'music/Tone one%%2F\xc3\xa9.mp3' >"$work/p"; seed url_helpers header-bytes 1 "$work/p"
printf 'http://127.0.0.1:8781\0b2bucket0123\x005D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95.mp3' >"$work/p"
seed url_helpers storage-requests 2 "$work/p"
printf 'https://api001.backblazeb2.com/b2api/v2/b2_upload_file/abc/def\0id\0notes.pdf' >"$work/p"
seed url_helpers storage-requests-https 2 "$work/p"

# Server dates (UTF-8, selector 0; UTF-16, selector 1) and e-mail addresses.
for d in 2024-01-31T09:15:00Z 2024-01-31T09:15:00.123456 2026-12-13T02:48:38+00:00 0001-01-01T00:00:00Z; do
    printf '%s' "$d" >"$work/d"; seed server_date "${d//[:+.]/_}" 0 "$work/d"
done
printf '2024-02-29T23:59:59Z' | iconv -t UTF-16LE >"$work/d"; seed server_date utf16-leap 1 "$work/d"
for e in coach@example.org first.last+zirv@sub.example.co.uk "a@b" " coach@example.org" "coach@-bad.org"; do
    printf '%s' "$e" >"$work/e"; seed email_rule "email-$(printf '%s' "$e" | tr -c 'a-z0-9' '_')" 0 "$work/e"
done
printf 'coach@example.org' | iconv -t UTF-16LE >"$work/e"; seed email_rule utf16-email 1 "$work/e"

# Media files: .mp3 (0), .m4a (1), .pdf (2).
seed metadata_reader tone-id3v2.mp3 0 "$root/tests/fixtures/tone-id3v2.mp3"
seed metadata_reader tone-id3v1v2.mp3 0 "$root/tests/fixtures/tone-id3v1v2.mp3"
seed metadata_reader tone.m4a 1 "$root/tests/fixtures/tone.m4a"
seed metadata_reader notes.pdf 2 "$root/tests/fixtures/notes.pdf"
echo "seeds written to $corpus"
