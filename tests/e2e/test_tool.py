"""VelmoraTool.exe under Wine: `check` against a table of published configurations (each with the
marked line it must print and its exit code), and the key and signing commands against OpenSSL
and the launcher's own verification."""
import base64
import hashlib
import io
import random
import struct
import zipfile

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from werkzeug import Response

from conftest import (FOLDER, MODIFIED, Cp437Name, Utf8Unflagged, body, html, make_zip, resumable, tree, wine, wine_temp,
                      winpath, zipped)
from test_installs import immutable  # noqa: F401 (a fixture)
from test_patch import sha, spans
from test_selfupdate import build_of
from test_update import ACCOUNT, DIRECT, DRIVE, USER  # the same Drive link
from test_verified import signature, signed, spki

CLIENT = {"velmoraclient.exe": b"MZ" + bytes(4000), "data/readme.txt": b"dados"}
CONFIRM = ('<!DOCTYPE html><html><form id="download-form" action="https://%s&amp;at=X" method="get"><input '
           'type="hidden" name="uuid" value="9f"></form></html>' % USER.replace("&", "&amp;"))
SOME_KEY = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEt9gqLq1LCpTMvQNPGZdfi6wbpUPx7lCAEAHyHGypQACyNZmph8LaOS+3Ami9VckN5qKUy9qT"
            "yFhs0YJnSduNoA==")  # a P-256 public key whose private half nobody kept
PARAMETERS = b"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n"  # P-256
QUOTA = "<html><head><title>Google Drive - Quota exceeded</title></head><body>Too many users have viewed</body></html>"


def ini(**keys):
    return "[Launcher]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items())


def remote(**keys):
    return "[Launcher]\n" + "".join("%s=%s\n" % kv for kv in keys.items())


# Patch manifests, computed here from what Python's zipfile reads back.

def manifest_of(data):
    """The manifest of zip `data`: an entry's raw bytes run from its local header to the next
    record (zipfile leaves no gaps), its content is what zipfile extracts."""
    z, at = zipfile.ZipFile(io.BytesIO(data)), spans(data)
    lines = ["velmora-manifest 2", "archive\t%d\t%s" % (len(data), sha(data))]
    for info in z.infolist():
        raw = data[slice(*at[info.filename])]
        tail = "%d\t%d\t%s\t%08x\t%d\t%s" % (info.header_offset, len(raw), sha(raw), info.CRC, info.compress_size,
                                            info.filename.replace("\\", "/"))
        lines.append("D\t" + tail if info.is_dir() else "F\t%d\t%s\t%s" % (info.file_size, sha(z.read(info)), tail))
    return "\n".join(lines) + "\n"


PLAIN = ini(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip")
WITH_CONFIG = ini(ConfigURL="{url}/cfg.txt")
CLIENT_ZIP = zipped(CLIENT)  # once: entries carry the time they were written
GOOD = {"/v.txt": "1.0.1\r\n", "/u.zip": CLIENT_ZIP}
PATCHED = remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip", UpdateManifest="{url}/u.manifest")
PATCHES = {"/cfg.txt": PATCHED, "/v.txt": "1.0.1", "/u.zip": resumable(CLIENT_ZIP), "/u.manifest": manifest_of(CLIENT_ZIP)}

# Under a publisher key the manifest must carry its signature and describe the archive UpdateSHA256 names.
KEY = ec.generate_private_key(ec.SECP256R1())
KEYED = ini(ConfigURL="{url}/cfg.txt", UpdatePublicKey=spki(KEY))
UNVERSIONED = PATCHED + "UpdateSHA256=%s\nUpdateSignature=%s\n" % (sha(CLIENT_ZIP), signature(KEY, CLIENT_ZIP))
RELEASE = UNVERSIONED + "UpdateVersion=1.0.1\n"


def signed_at(text):
    """A handler answering `text`, its "{url}" the server's, signed with KEY."""
    return lambda request: Response(signed(text.replace("{url}", request.host_url.rstrip("/")).encode(), KEY))


SIGNED_RELEASE = signed_at(RELEASE)

ROWS = {  # name: (INI (None: none), installed version (None: no version.txt), replies, a line the check prints, exit code)
    "no INI": (None, "1.0.0", {}, "ERRO  INI: launcher_config.ini não encontrado", 1),
    "current": (PLAIN, "1.0.1", GOOD, "OK    Versão publicada igual à instalada", 0),
    "remote key spelt as in the INI": (
        WITH_CONFIG, "1.0.0", dict(GOOD, **{"/cfg.txt": remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip",
                                                               SiteURL="https://x/")}),
        'ERRO  ConfigURL: chave desconhecida "SiteURL" (ignorada): escreva "SiteUrl"', 1),
    "INI key misspelt": (ini(VersionURL="{url}/v.txt", UpdatURL="{url}/u.zip"), "1.0.0", GOOD,
                         'ERRO  INI: chave desconhecida "UpdatURL" (ignorada): escreva "UpdateURL"', 1),
    "version with a BOM": (PLAIN, "1.0.0", dict(GOOD, **{"/v.txt": b"\xef\xbb\xbf1.0.1\r\n"}),
                           'AVISO VersionURL: a versão "\\uFEFF1.0.1" começa com BOM, que este launcher ignora', 0),
    "version with a zero-width space": (PLAIN, "1.0.1", dict(GOOD, **{"/v.txt": "1.0.1\u200b".encode()}),
                                        "ERRO  As versões só diferem em caracteres invisíveis", 1),
    "client under a folder": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": zipped({"Client/" + k: v for k, v in CLIENT.items()})}),
                              'ERRO  UpdateURL: ClientExe está sob a pasta "Client" do zip e iria para bin\\Client\\', 1),
    "entry leaving the folder": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": zipped(dict(CLIENT, **{"../x.dll": b"x"}))}),
                                 "ERRO  UpdateURL: 1 entrada(s) com caminho absoluto ou '..'", 1),
    "entries named ./ as tar names them": (
        PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": zipped({"./" + k: v for k, v in CLIENT.items()})}),
        'OK    UpdateURL: ClientExe "velmoraclient.exe" na raiz do zip', 0),
    "accented name without the UTF-8 flag": (
        PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": make_zip({k: (v, zipfile.ZIP_STORED) for k, v in dict(CLIENT, **{"dados/ação é.txt": b"x"}).items()},
                                                         names=Utf8Unflagged)}),
        'AVISO UpdateURL: 1 nome(s) fora de ASCII sem a marca UTF-8: o tar.exe do Windows os lê na página de código do '
        'sistema, e um Windows em português grava "dados/ação é.txt" como "dados/a├º├úo ├®.txt"', 0),
    "zip64 directory": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": zipped(dict(CLIENT, **{"f%d" % i: b"" for i in range(65536)}))}),
                        "OK    UpdateURL: zip com 65538 entradas, 4007 bytes descompactados, zip64", 0),
    "Drive confirmation page": (ini(VersionURL="{url}/v.txt", UpdateURL=DRIVE), "1.0.0",
                                {"/v.txt": "1.0.1", DIRECT: html(CONFIRM), USER + "&at=X&uuid=9f": CLIENT_ZIP},
                                "AVISO UpdateURL: o Google Drive pediu confirmação", 0),
    "Drive quota": (ini(VersionURL="{url}/v.txt", UpdateURL=DRIVE), "1.0.0",
                    {"/v.txt": "1.0.1", DIRECT: html(QUOTA), USER: html(QUOTA), ACCOUNT: html(QUOTA)},
                    "ERRO  UpdateURL: o Google Drive atingiu a cota de downloads do arquivo «Google Drive - Quota exceeded»", 1),
    "HTML page with 200": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": html("<title>Manutenção</title>")}),
                           "ERRO  UpdateURL: o servidor respondeu uma página HTML «Manutenção» em vez do arquivo", 1),
    "version 404": (PLAIN, "1.0.0", {"/v.txt": ("gone", 404)}, "ERRO  VersionURL: HTTP 404", 1),
    "URLs swapped": (ini(ConfigURL="{url}/v.txt", VersionURL="{url}/cfg.txt", UpdateURL="{url}/u.zip"), "1.0.0",
                     dict(GOOD, **{"/cfg.txt": remote(ServerName="Velmora")}),
                     'ERRO  ConfigURL: nenhuma chave dentro de [Launcher] (texto ignorado): o texto "1.0.1" parece uma versão', 1),
    "stalled version server": (PLAIN, "1.0.0", {"/v.txt": body(b"1.0.1", piece=3, pause=16)},
                               "ERRO  VersionURL: a transferência parou antes do fim", 1),
    "archive dropped": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": body(CLIENT_ZIP, drop_after=1000)}),
                        "ERRO  UpdateURL: a transferência parou antes do fim", 1),
    "launcher too old": (WITH_CONFIG, "1.0.0", dict(GOOD, **{"/cfg.txt": remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip",
                                                                                  MinLauncherBuild="2")}),
                         "ERRO  ConfigURL: MinLauncherBuild 2, este launcher é o build 1", 1),
    "unsigned configuration under a key": (
        ini(ConfigURL="{url}/cfg.txt", UpdatePublicKey=SOME_KEY), "1.0.0",
        dict(GOOD, **{"/cfg.txt": remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip") + ";sig=MEQCIA==\n"}),
        "ERRO  ConfigURL: assinatura não confere com UpdatePublicKey, e o launcher a ignora inteira", 1),
    "wrong digest": (WITH_CONFIG, "1.0.0", dict(GOOD, **{"/cfg.txt": remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip",
                                                                              UpdateSHA256="0" * 64)}),
                     "ERRO  UpdateSHA256 não confere com o arquivo (o launcher o recusa): publique UpdateSHA256=" +
                     hashlib.sha256(CLIENT_ZIP).hexdigest(), 1),
    "patch manifest": (WITH_CONFIG, "1.0.0", PATCHES, "OK    UpdateURL: Range atendido com 206; 2 entrada(s) conferida(s)", 0),
    "manifest of another archive": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.manifest": manifest_of(zipped({"a": b"b"}))}),
                                    "ERRO  UpdateManifest: descreve outro arquivo", 1),
    # A weak ETag never makes If-Range hold: resumptions name the file by its date, and patches, without
    # a date, by nothing.
    "weak ETag beside Last-Modified": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.zip": resumable(
        CLIENT_ZIP, validator=("ETag", 'W/"v1"'), modified=MODIFIED)}),
        "OK    UpdateURL: retomada possível (Accept-Ranges e validador %s)" % MODIFIED, 0),
    "weak ETag alone": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.zip": resumable(CLIENT_ZIP, validator=("ETag", 'W/"v1"'))}),
                        "OK    UpdateURL: Range atendido com 206; 2 entrada(s) conferida(s)", 0),
    "archive server without ranges": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.zip": CLIENT_ZIP}),
                                      "AVISO UpdateURL: pedido de Range (bytes 0-", 0),
    "error page trickled": (  # read for its title for 10 s, not to its end 2 minutes later
        PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": body(b"<title>Fora do ar</title>" + bytes(700), status=404,
                                                      content_type="text/html", piece=5, pause=1)}),
        "ERRO  UpdateURL: HTTP 404 «Fora do ar»", 1),
    "manifest missing": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.manifest": ("gone", 404)}),
                         "ERRO  UpdateManifest: HTTP 404", 1),
    "mirror not a web address": (ini(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip ftp://espelho/u.zip"), "1.0.0",
                                 GOOD, 'ERRO  UpdateURL (2 de 2) "ftp://espelho/u.zip" não começa com http://', 1),
    "mirror serving another archive": (ini(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip {url}/old.zip"), "1.0.0",
                                       dict(GOOD, **{"/old.zip": zipped({"velmoraclient.exe": b"MZ" + bytes(999)})}),
                                       "ERRO  UpdateURL (2 de 2): serve outro arquivo que a primeira fonte", 1),
    "signed manifest under a key": (KEYED, "1.0.0", dict(PATCHES, **{"/cfg.txt": SIGNED_RELEASE, "/u.manifest": signed(
        manifest_of(CLIENT_ZIP).encode(), KEY)}), "OK    UpdateManifest: assinado, assinatura confere com UpdatePublicKey", 0),
    "unsigned manifest under a key": (KEYED, "1.0.0", dict(PATCHES, **{"/cfg.txt": SIGNED_RELEASE}),
                                      "ERRO  UpdateManifest: não assinado (o launcher o ignora", 1),
    "signed manifest of another archive": (KEYED, "1.0.0", dict(PATCHES, **{"/cfg.txt": SIGNED_RELEASE, "/u.manifest": signed(
        manifest_of(zipped({"a": b"b"})).encode(), KEY)}), "ERRO  UpdateManifest: descreve outro arquivo", 1),
    "signed configuration without UpdateVersion": (KEYED, "1.0.0", dict(PATCHES, **{"/cfg.txt": signed_at(UNVERSIONED)}),
                                                   "ERRO  UpdateVersion ausente na configuração assinada", 1),
    "no key, no manifest digest": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/cfg.txt": RELEASE}), "ERRO  UpdateManifest: sem "
                                   "UpdatePublicKey, com UpdateSHA256 e sem UpdateManifestSHA256 (o launcher o ignora", 1),
    "no [Launcher] line": ("VersionURL={url}/v.txt\r\nUpdateURL={url}/u.zip\r\n", "1.0.0", GOOD,
                           "ERRO  INI: seção [Launcher] não encontrada", 1),
    "key without a value": (PLAIN + "ClientExe\r\n", "1.0.0", GOOD, 'ERRO  INI: "ClientExe" sem "="', 1),
    "no version.txt": (PLAIN, None, GOOD, "AVISO version.txt ausente", 0),
    "unreadable key": (ini(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip", UpdatePublicKey="MFkw"), "1.0.0", GOOD,
                       "ERRO  INI: UpdatePublicKey ilegível", 1),
    "client missing from the zip": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": zipped({"data/readme.txt": bytes(2000)})}),
                                    'ERRO  UpdateURL: ClientExe "velmoraclient.exe" não está no zip', 1),
    "archive too small": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": CLIENT_ZIP[:999]}), "ERRO  UpdateURL: só 999 bytes", 1),
    "not a zip": (PLAIN, "1.0.0", dict(GOOD, **{"/u.zip": b"Rar!\x1a\x07\x00" + bytes(2000)}),
                  "ERRO  UpdateURL: não é um zip legível", 1),
    "archive signature missing under a key": (KEYED, "1.0.0", dict(PATCHES, **{"/cfg.txt": signed_at(RELEASE.replace(
        "UpdateSignature=", "X-"))}), "ERRO  UpdateSignature ausente", 1),
    "manifest edited": (WITH_CONFIG, "1.0.0", dict(PATCHES, **{"/u.manifest": manifest_of(CLIENT_ZIP).replace("\tdata", "\t/data")}),
                        "ERRO  UpdateManifest: ilegível", 1),
    "launcher not a program": (WITH_CONFIG, "1.0.0", dict(GOOD, **{"/cfg.txt": remote(
        VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip", LauncherURL="{url}/l.exe", LauncherSHA256=sha(CLIENT_ZIP)),
        "/l.exe": CLIENT_ZIP}), "ERRO  LauncherURL: não é um programa Windows de 64 bits", 1),
    "manifest key misspelt": (WITH_CONFIG, "1.0.0", dict(GOOD, **{"/cfg.txt": PATCHED.replace("Manifest", "Manfest")}),
                              'ERRO  ConfigURL: chave desconhecida "UpdateManfest" (ignorada): escreva "UpdateManifest"', 1),
}


# Every run of `check` is watched for a scratch folder left in the temporary folder, which the
# workers share: these rows run one after another, beside the others.
SCRATCH = pytest.mark.xdist_group("scratch")


@pytest.fixture
def check(build, wine_env, serve, httpserver, tmp_path):
    """Runs `check` on a fresh install folder holding `files`; asserts it left the folder and the
    temporary folder as they were, and returns its exit code and lines."""
    temp = wine_temp()

    def run(files, replies, env=wine_env):
        serve(replies)
        folder = tmp_path / FOLDER
        folder.mkdir()
        url = httpserver.url_for("").rstrip("/")
        for name, text in files.items():
            (folder / name).write_bytes(text.replace("{url}", url).encode() if isinstance(text, str) else text)
        before, scratch = tree(folder), set(temp.glob("VelmoraTool-*"))
        done = wine(env, build / "VelmoraTool.exe", "check", winpath(folder))
        assert tree(folder) == before and set(temp.glob("VelmoraTool-*")) == scratch
        return done.returncode, done.stdout.decode("utf-8").splitlines()
    return run


@SCRATCH
@pytest.mark.parametrize("name", ROWS)
def test_check(check, google, name):
    config, installed, replies, line, code = ROWS[name]
    files = dict({"launcher_config.ini": config} if config else {}, **{"version.txt": installed + "\r\n"} if installed else {})
    got_code, lines = check(files, replies, env=google)
    assert any(got.startswith(line) for got in lines), "\n".join(lines)
    assert all(got[:6] in ("OK    ", "AVISO ", "ERRO  ") for got in lines), "\n".join(lines)
    assert (got_code, "ERRO" in lines[-1]) == (code, code == 1), "\n".join(lines)


def signing_key(path):
    """One P-256 key in the forms OpenSSL writes: `openssl genpkey` (PKCS#8), in DER, `openssl ecparam
    -genkey` (SEC1 after the parameters) and `openssl ec -outform DER`."""
    key, pem, der = ec.generate_private_key(ec.SECP256R1()), serialization.Encoding.PEM, serialization.Encoding.DER
    for name, encoding, form in [("pkcs8.pem", pem, "PKCS8"), ("pkcs8.der", der, "PKCS8"),
                                 ("sec1.pem", pem, "TraditionalOpenSSL"), ("sec1.der", der, "TraditionalOpenSSL")]:
        (path / name).write_bytes((PARAMETERS if name == "sec1.pem" else b"") + key.private_bytes(
            encoding, serialization.PrivateFormat[form], serialization.NoEncryption()))
    return key


@SCRATCH
def test_signed_release_with_tool_and_openssl_keys(build, wine_env, check, httpserver, tmp_path, immutable):
    """The tool's keygen, sign and sign-config make a release the launcher's checks accept and
    OpenSSL verifies; keys in the forms OpenSSL writes sign the same way; keygen never overwrites, and
    sign-config leaves a configuration it cannot replace as it was."""
    tool = lambda *args: wine(wine_env, build / "VelmoraTool.exe", *args)
    made = tool("keygen", winpath(tmp_path / "tool.pem"))
    assert made.returncode == 0 and (tmp_path / "tool.pem").read_text().startswith("-----BEGIN PRIVATE KEY-----")
    # Owner only: Wine turns the one-entry DACL into Unix bits, none for others (the owner's go to the group too).
    assert (tmp_path / "tool.pem").stat().st_mode & 0o007 == 0
    keys = {"tool.pem": serialization.load_pem_private_key((tmp_path / "tool.pem").read_bytes(), None)}
    assert made.stdout.decode().strip() == "UpdatePublicKey=" + spki(keys["tool.pem"])
    assert tool("keygen", winpath(tmp_path / "tool.pem")).returncode == 1
    assert tool("sign", winpath(tmp_path / "tool.pem")).returncode == 2
    # A file whose every read fails (the process's own memory from address 0, to Wine a file): nothing is signed.
    unreadable = tool("sign", r"Z:\proc\self\mem", winpath(tmp_path / "tool.pem"))
    assert (unreadable.returncode, unreadable.stdout) == (1, b"") and unreadable.stderr.startswith(b"ERRO"), unreadable

    key = signing_key(tmp_path)
    keys.update(dict.fromkeys(["pkcs8.pem", "pkcs8.der", "sec1.pem", "sec1.der"], key))
    (tmp_path / "u.zip").write_bytes(CLIENT_ZIP)
    for name, signer in keys.items():
        signed = tool("sign", winpath(tmp_path / "u.zip"), winpath(tmp_path / name))
        lines = dict(line.split("=", 1) for line in signed.stdout.decode().split())
        assert lines["UpdateSHA256"] == hashlib.sha256(CLIENT_ZIP).hexdigest(), name
        signer.public_key().verify(base64.b64decode(lines["UpdateSignature"]), CLIENT_ZIP, ec.ECDSA(hashes.SHA256()))

    # A configuration signed twice keeps one signature line, which verifies over the bytes before it.
    config = tmp_path / "cfg.txt"
    url = httpserver.url_for("").rstrip("/")
    config.write_bytes(remote(VersionURL=url + "/v.txt", UpdateURL=url + "/u.zip", UpdateVersion="1.0.1", **lines).encode())
    for _ in range(2):
        assert tool("sign-config", winpath(config), winpath(tmp_path / "sec1.der")).returncode == 0
    text = config.read_bytes()
    immutable(config)
    assert tool("sign-config", winpath(config), winpath(tmp_path / "sec1.der")).returncode == 1
    assert config.read_bytes() == text and not list(tmp_path.glob("cfg.txt?*"))
    head, _, signature = text.rpartition(b";sig=")
    assert text.count(b";sig=") == 1 and signature.endswith(b"\n")
    key.public_key().verify(base64.b64decode(signature), head, ec.ECDSA(hashes.SHA256()))

    code, out = check({"launcher_config.ini": ini(ConfigURL="{url}/cfg.txt", UpdatePublicKey=spki(key)),
                       "version.txt": "1.0.0"}, {"/cfg.txt": text, "/v.txt": "1.0.1", "/u.zip": CLIENT_ZIP})
    assert code == 0 and "OK    ConfigURL: assinada, assinatura confere com UpdatePublicKey" in out, out
    assert "OK    UpdateSignature confere com UpdatePublicKey" in out, out


def unsigned_descriptor(data):
    """`data` with its last entry's data descriptor written without its (optional) signature."""
    start = zipfile.ZipFile(io.BytesIO(data)).start_dir
    assert data[start - 16:start - 12] == b"PK\x07\x08"
    data = data[:start - 16] + data[start - 12:]
    return data[:-6] + struct.pack("<I", start - 4) + data[-2:]


TEXT = b"velmora client data, compressible; " * 3000
NOISE = random.Random(7).randbytes(150000)  # deflate keeps it in stored blocks
MIXED = {"velmoraclient.exe": TEXT + NOISE[:5000], "data/": None, "data/mapas/Paço ação.bin": (NOISE, zipfile.ZIP_STORED),
         "data/vazia/": None, "leia-me.txt": b"", "pasta\\janelas.txt": b"separador do Windows", "deflated/": b""}
MANIFEST_ARCHIVES = {
    "stored and deflated, nested and empty folders": make_zip(MIXED),
    "data descriptors": make_zip(MIXED, stream=True),
    "data descriptor without its signature": unsigned_descriptor(make_zip(MIXED, stream=True)),
    "zip64 fields": make_zip(MIXED, zip64=True),
    "zip64 fields and data descriptors": make_zip(MIXED, stream=True, zip64=True),
    "names in code page 437": make_zip({"Café/": None, "Café/Menú ½.txt": TEXT, "Ñandú.dat": (NOISE[:999], zipfile.ZIP_STORED)},
                                       names=Cp437Name),
    "a deflated file of 4 MiB": make_zip({"big.pak": TEXT * 40, "stored.pak": (NOISE * 28, zipfile.ZIP_STORED)}),
    "65536 entries (zip64 end records)": make_zip({"f%d" % i: (b"%d" % i, zipfile.ZIP_STORED) for i in range(65536)}),
}


@pytest.mark.parametrize("name", MANIFEST_ARCHIVES)
def test_manifest(build, wine_env, tmp_path, name):
    data = MANIFEST_ARCHIVES[name]
    archive = tmp_path / "cliente 1.4.zip"
    archive.write_bytes(data)
    done = wine(wine_env, build / "VelmoraTool.exe", "manifest", winpath(archive))
    assert done.returncode == 0, done.stderr.decode("utf-8", "replace")
    # A big stored file's chunk lines are the launcher's to check (test_patch).
    written = (tmp_path / "cliente 1.4.zip.manifest").read_text("utf-8").split("\n")
    assert [line for line in written if line[:2] not in ("S\t", "C\t")] == manifest_of(data).split("\n")
    warned = [line for line in done.stdout.decode("utf-8").splitlines() if line.startswith("AVISO")]
    assert [line.split(":")[0] for line in warned] == (['AVISO Entrada "big.pak"'] if "4 MiB" in name else
                                                       ["AVISO 3 nome(s) fora de ASCII sem a marca UTF-8"] if "437" in name else [])


MANIFEST_FAILURES = {  # name: (archive, what the ERRO line says)
    "bzip2 entry": (make_zip({"a.txt": (TEXT, zipfile.ZIP_BZIP2)}), 'Entrada "a.txt": método de compressão 12'),
    "damaged stored data": (make_zip({"b.bin": (NOISE[:999], zipfile.ZIP_STORED)}).replace(NOISE[500:510], bytes(10)),
                            'Entrada "b.bin": CRC-32 não confere'),
    "names differing in letter case": (make_zip({"Data/a.txt": b"1", "data/A.TXT": b"2"}), 'Entrada "data/A.TXT": repete'),
    "file under a file": (make_zip({"a": b"1", "a/b": b"2"}), 'Entrada "a/b": repete'),
    "name leaving the folder": (make_zip({"../x.dll": b"x"}), 'Entrada "../x.dll": caminho que o launcher recusa'),
    "not a zip": (b"Rar!\x1a\x07\x00" + bytes(100), "Não é um zip legível"),
    "local header naming another file": (make_zip({"a.txt": b"1"}).replace(b"a.txt", b"b.txt", 1),
                                         'Entrada "a.txt": o cabeçalho local não confere'),
}


@pytest.mark.parametrize("name", MANIFEST_FAILURES)
def test_manifest_refused(build, wine_env, tmp_path, name):
    data, says = MANIFEST_FAILURES[name]
    (tmp_path / "u.zip").write_bytes(data)
    done = wine(wine_env, build / "VelmoraTool.exe", "manifest", winpath(tmp_path / "u.zip"), winpath(tmp_path / "m.txt"))
    lines = done.stderr.decode("utf-8").splitlines()
    assert done.returncode == 1 and lines[0].startswith("ERRO  " + says) and not (tmp_path / "m.txt").exists(), lines
    assert wine(wine_env, build / "VelmoraTool.exe", "manifest").returncode == 2


@SCRATCH
@pytest.mark.parametrize("served, published, line", [
    ("tests/launcher_next.exe", None, "OK    LauncherURL: build {new}, MinLauncherBuild {new}: aceito"),
    ("tests/launcher_next.exe", "0" * 64, "ERRO  LauncherSHA256 não confere com o arquivo (o launcher o recusa): "
                                          "publique LauncherSHA256={sha}"),
    ("VelmoraLauncher.exe", None, "ERRO  LauncherURL: build {old}, abaixo de MinLauncherBuild {new}"),
], ids=["accepted", "digest", "too old"])
def test_published_launcher(check, build, served, published, line):
    exe, old, new = (build / served).read_bytes(), build_of(build / "VelmoraLauncher.exe"), build_of(
        build / "tests/launcher_next.exe")
    sha = hashlib.sha256(exe).hexdigest()
    code, lines = check({"launcher_config.ini": WITH_CONFIG, "version.txt": "1.0.1"}, dict(GOOD, **{
        "/cfg.txt": remote(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip", MinLauncherBuild=new,
                           LauncherURL="{url}/l.exe", LauncherSHA256=published or sha), "/l.exe": exe}))
    want = line.format(old=old, new=new, sha=sha)
    assert any(got.startswith(want) for got in lines) and code == (0 if line.startswith("OK") else 1), lines
