"""Drives the storage emulator with B2's own Python library (b2sdk) and its
command-line tool (backblaze-b2, b2sdk's v1 interface underneath).

    b2_clients.py STORAGE_URL KEY_ID KEY WORK_FOLDER

The emulator must advise a recommended part size of 5,000,000 bytes, so that
the 12 MB files below go up as large files in parts. Prints one line per
step; exits non-zero at the first step that fails.
"""

import hashlib
import io
import os
import subprocess
import sys

url, key_id, key, work = sys.argv[1:5]
LARGE = 12_000_000


def step(text):
    print(text, flush=True)


def check(condition, text):
    if not condition:
        raise SystemExit("FAILED: " + text)


def library():
    from b2sdk.v2 import B2Api, InMemoryAccountInfo

    api = B2Api(InMemoryAccountInfo())
    api.authorize_account(url, key_id, key)
    step("library: authorised")
    bucket = api.create_bucket("b2sdk-library", "allPrivate")
    check("b2sdk-library" in [b.name for b in api.list_buckets()], "the new bucket is listed")
    step("library: bucket created and listed")

    small = b"a small file\n"
    large = os.urandom(LARGE)
    bucket.upload_bytes(small, "dir/small.txt")
    large_version = bucket.upload_bytes(large, "large.bin")
    check(large_version.size == LARGE, "the large file's size")
    listed = {v.file_name: v.size for v, _ in bucket.ls(recursive=True)}
    check(listed == {"dir/small.txt": len(small), "large.bin": LARGE}, "listing %r" % listed)
    step("library: small and large files uploaded and listed")

    whole = io.BytesIO()
    bucket.download_file_by_name("large.bin").save(whole)
    check(whole.getvalue() == large, "the whole download")
    part = io.BytesIO()
    bucket.download_file_by_name("large.bin", range_=(1_000_000, 1_000_099)).save(part)
    check(part.getvalue() == large[1_000_000:1_000_100], "the range download")
    step("library: downloaded whole and by range")

    bucket.hide_file("dir/small.txt")
    listed = [v.file_name for v, _ in bucket.ls(recursive=True)]
    check(listed == ["large.bin"], "a hidden file is not listed: %r" % listed)
    actions = sorted(v.action for v, _ in bucket.ls("dir", latest_only=False, recursive=True))
    check(actions == ["hide", "upload"], "both versions of the hidden name: %r" % actions)
    step("library: hidden")

    copy = bucket.copy(large_version.id_, "copy.bin")
    again = io.BytesIO()
    bucket.download_file_by_id(copy.id_).save(again)
    check(again.getvalue() == large, "the copy's bytes")
    step("library: copied")

    for version, _ in bucket.ls(latest_only=False, recursive=True):
        bucket.delete_file_version(version.id_, version.file_name)
    check(list(bucket.ls(latest_only=False, recursive=True)) == [], "every version deleted")
    api.delete_bucket(bucket)
    check("b2sdk-library" not in [b.name for b in api.list_buckets()], "the bucket is gone")
    step("library: deleted")


def keys():
    from b2sdk.v2 import B2Api, InMemoryAccountInfo
    from b2sdk.v2.exception import Unauthorized

    api = B2Api(InMemoryAccountInfo())
    api.authorize_account(url, key_id, key)
    made = api.create_key(["listBuckets", "listFiles"], "list-only")
    check(made.id_ in [k.id_ for k in api.list_keys()], "the new key is listed")
    limited = B2Api(InMemoryAccountInfo())
    limited.authorize_account(url, made.id_, made.application_key)
    allowed = sorted(limited.account_info.get_allowed()["capabilities"])
    check(allowed == ["listBuckets", "listFiles"], "the new key's capabilities: %r" % allowed)
    check(len(limited.list_buckets()) >= 3, "the new key lists the buckets")
    try:
        limited.create_bucket("b2sdk-refused", "allPrivate")
        refused = False
    except Unauthorized:
        refused = True
    check(refused, "a bucket made with a key without writeBuckets")
    step("library: a key made, listed and held to its capabilities")
    api.delete_key(made)
    check(made.id_ not in [k.id_ for k in api.list_keys()], "the deleted key is not listed")
    step("library: the key deleted")


def cli(*args, expect=0):
    # The tool knows only B2's own addresses: its table of them is pointed
    # at the emulator for this run.
    program = (
        "import sys, b2.account_info.abstract as a; "
        "a.AbstractAccountInfo.REALM_URLS['production'] = sys.argv.pop(1); "
        "from b2.console_tool import main; sys.argv[0] = 'backblaze-b2'; sys.exit(main())"
    )
    env = dict(os.environ, B2_ACCOUNT_INFO=os.path.join(work, "b2_account_info"))
    done = subprocess.run(
        [sys.executable, "-c", program, url, *args], env=env, capture_output=True, text=True, timeout=120
    )
    check(done.returncode == expect, "backblaze-b2 %s: %s%s" % (" ".join(args), done.stdout, done.stderr))
    return done.stdout


def command_line():
    cli("authorize-account", key_id, key)
    step("cli: authorised")
    cli("create-bucket", "b2-command-line", "allPrivate")
    check("b2-command-line" in cli("list-buckets"), "the new bucket is listed")
    step("cli: bucket created and listed")

    small = os.path.join(work, "small.txt")
    large = os.path.join(work, "large.bin")
    with open(small, "wb") as f:
        f.write(b"small\n")
    content = os.urandom(LARGE)
    with open(large, "wb") as f:
        f.write(content)
    cli("upload-file", "--noProgress", "b2-command-line", small, "notes/small.txt")
    cli("upload-file", "--noProgress", "b2-command-line", large, "large.bin")
    listed = cli("ls", "--recursive", "b2-command-line").split()
    check(listed == ["large.bin", "notes/small.txt"], "listing %r" % listed)
    step("cli: small and large files uploaded and listed")

    back = os.path.join(work, "back.bin")
    cli("download-file-by-name", "--noProgress", "b2-command-line", "large.bin", back)
    with open(back, "rb") as f:
        check(hashlib.sha1(f.read()).digest() == hashlib.sha1(content).digest(), "the download's bytes")
    step("cli: downloaded")

    cli("hide-file", "b2-command-line", "notes/small.txt")
    check(cli("ls", "--recursive", "b2-command-line").split() == ["large.bin"], "a hidden file is not listed")
    step("cli: hidden")

    import json

    versions = json.loads(cli("list-file-versions", "b2-command-line"))["files"]
    check(len(versions) == 3, "three versions: %r" % versions)
    for v in versions:
        cli("delete-file-version", v["fileName"], v["fileId"])
    check(json.loads(cli("list-file-versions", "b2-command-line"))["files"] == [], "every version deleted")
    cli("delete-bucket", "b2-command-line")
    check("b2-command-line" not in cli("list-buckets"), "the bucket is gone")
    step("cli: deleted")


library()
keys()
command_line()
step("all steps passed")
