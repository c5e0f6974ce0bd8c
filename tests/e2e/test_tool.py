"""VelmoraTool.exe under Wine: `check` against a table of published configurations (each with the
marked line it must print and its exit code), and the key and signing commands against OpenSSL
and the launcher's own verification."""
import base64
import hashlib
import os
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

from conftest import FOLDER, body, wine, winpath, zipped
from test_verified import spki

CLIENT = {"velmoraclient.exe": b"MZ" + bytes(4000), "data/readme.txt": b"dados"}
ID = "1VelmoraZip_x"
DRIVE = "https://drive.google.com/file/d/%s/view?usp=sharing" % ID
DIRECT = "drive.google.com/uc?export=download&confirm=t&id=" + ID
USER = "drive.usercontent.google.com/download?id=%s&export=download&confirm=t" % ID
ACCOUNT = "drive.usercontent.google.com/download?id=%s&export=download&authuser=0&confirm=t" % ID
CONFIRM = ('<!DOCTYPE html><html><form id="download-form" action="https://%s&amp;at=X" method="get"><input '
           'type="hidden" name="uuid" value="9f"></form></html>' % USER.replace("&", "&amp;"))
SOME_KEY = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEt9gqLq1LCpTMvQNPGZdfi6wbpUPx7lCAEAHyHGypQACyNZmph8LaOS+3Ami9VckN5qKUy9qT"
            "yFhs0YJnSduNoA==")  # a P-256 public key whose private half nobody kept
PARAMETERS = b"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n"  # P-256
QUOTA = "<html><head><title>Google Drive - Quota exceeded</title></head><body>Too many users have viewed</body></html>"


def html(text, status=200):
    return body(text.encode(), status=status, content_type="text/html; charset=utf-8")


def ini(**keys):
    return "[Launcher]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items())


def remote(**keys):
    return "[Launcher]\n" + "".join("%s=%s\n" % kv for kv in keys.items())


PLAIN = ini(VersionURL="{url}/v.txt", UpdateURL="{url}/u.zip")
WITH_CONFIG = ini(ConfigURL="{url}/cfg.txt")
CLIENT_ZIP = zipped(CLIENT)  # once: entries carry the time they were written
GOOD = {"/v.txt": "1.0.1\r\n", "/u.zip": CLIENT_ZIP}

ROWS = {  # name: (INI, installed version, replies, a line the check prints, exit code)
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
}


def snapshot(folder):
    return {p.relative_to(folder): p.read_bytes() if p.is_file() else None for p in sorted(folder.rglob("*"))}


@pytest.fixture
def check(build, wine_env, serve, httpserver, tmp_path):
    """Runs `check` on a fresh install folder holding `files`; asserts it left the folder and the
    temporary folder as they were, and returns its exit code and lines."""
    temp = list(Path(os.environ["WINEPREFIX"]).glob("drive_c/users/*/Temp"))[0]

    def run(files, replies, env=wine_env):
        serve(replies)
        folder = tmp_path / FOLDER
        folder.mkdir()
        url = httpserver.url_for("").rstrip("/")
        for name, text in files.items():
            (folder / name).write_bytes(text.replace("{url}", url).encode() if isinstance(text, str) else text)
        before, scratch = snapshot(folder), set(temp.glob("VelmoraTool-*"))
        done = wine(env, build / "VelmoraTool.exe", "check", winpath(folder))
        assert snapshot(folder) == before and set(temp.glob("VelmoraTool-*")) == scratch
        return done.returncode, done.stdout.decode("utf-8").splitlines()
    return run


@pytest.mark.parametrize("name", ROWS)
def test_check(check, google, name):
    config, installed, replies, line, code = ROWS[name]
    got_code, lines = check({"launcher_config.ini": config, "version.txt": installed + "\r\n"}, replies, env=google)
    assert any(got.startswith(line) for got in lines), "\n".join(lines)
    assert all(got[:6] in ("OK    ", "AVISO ", "ERRO  ") for got in lines), "\n".join(lines)
    assert (got_code, "ERRO" in lines[-1]) == (code, code == 1), "\n".join(lines)


def test_missing_ini(check):
    code, lines = check({"version.txt": "1.0.0"}, {})
    assert code == 1 and lines[1].startswith("ERRO  INI: launcher_config.ini não encontrado"), lines


def test_signed_release_with_tool_and_openssl_keys(build, wine_env, check, httpserver, tmp_path):
    """The tool's keygen, sign and sign-config make a release the launcher's checks accept and
    OpenSSL verifies; keys in the forms OpenSSL writes sign the same way; keygen never overwrites."""
    tool = lambda *args: wine(wine_env, build / "VelmoraTool.exe", *args)
    made = tool("keygen", winpath(tmp_path / "tool.pem"))
    assert made.returncode == 0 and (tmp_path / "tool.pem").read_text().startswith("-----BEGIN PRIVATE KEY-----")
    keys = {"tool.pem": serialization.load_pem_private_key((tmp_path / "tool.pem").read_bytes(), None)}
    assert made.stdout.decode().strip() == "UpdatePublicKey=" + spki(keys["tool.pem"])
    assert tool("keygen", winpath(tmp_path / "tool.pem")).returncode == 1
    assert tool("sign", winpath(tmp_path / "tool.pem")).returncode == 2

    # One key as `openssl genpkey` writes it, in DER, and as `openssl ecparam -genkey` (parameters first) and
    # `openssl ec -outform DER` do.
    key, pem, der = ec.generate_private_key(ec.SECP256R1()), serialization.Encoding.PEM, serialization.Encoding.DER
    for name, encoding, form in [("pkcs8.pem", pem, "PKCS8"), ("pkcs8.der", der, "PKCS8"),
                                 ("sec1.pem", pem, "TraditionalOpenSSL"), ("sec1.der", der, "TraditionalOpenSSL")]:
        keys[name] = key
        (tmp_path / name).write_bytes((PARAMETERS if name == "sec1.pem" else b"") + key.private_bytes(
            encoding, serialization.PrivateFormat[form], serialization.NoEncryption()))
    (tmp_path / "u.zip").write_bytes(CLIENT_ZIP)
    for name, signer in keys.items():
        signed = tool("sign", winpath(tmp_path / "u.zip"), winpath(tmp_path / name))
        lines = dict(line.split("=", 1) for line in signed.stdout.decode().split())
        assert lines["UpdateSHA256"] == hashlib.sha256(CLIENT_ZIP).hexdigest(), name
        signer.public_key().verify(base64.b64decode(lines["UpdateSignature"]), CLIENT_ZIP, ec.ECDSA(hashes.SHA256()))

    # A configuration signed twice keeps one signature line, which verifies over the bytes before it.
    config = tmp_path / "cfg.txt"
    url = httpserver.url_for("").rstrip("/")
    config.write_bytes(remote(VersionURL=url + "/v.txt", UpdateURL=url + "/u.zip", **lines).encode())
    for _ in range(2):
        assert tool("sign-config", winpath(config), winpath(tmp_path / "sec1.der")).returncode == 0
    text = config.read_bytes()
    head, _, signature = text.rpartition(b";sig=")
    assert text.count(b";sig=") == 1 and signature.endswith(b"\n")
    key.public_key().verify(base64.b64decode(signature), head, ec.ECDSA(hashes.SHA256()))

    code, out = check({"launcher_config.ini": ini(ConfigURL="{url}/cfg.txt", UpdatePublicKey=spki(key)),
                       "version.txt": "1.0.0"}, {"/cfg.txt": text, "/v.txt": "1.0.1", "/u.zip": CLIENT_ZIP})
    assert code == 0 and "OK    ConfigURL: assinada, assinatura confere com UpdatePublicKey" in out, out
    assert "OK    UpdateSignature confere com UpdatePublicKey" in out, out
