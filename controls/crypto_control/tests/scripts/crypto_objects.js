// The eight objects of nvcryptx through JScript (cscript), which passes its arguments by
// value: known answers, chaining, frozen settings, runs, elliptic-curve agreement and
// signatures, the random generator, the converter and the error codes.
var ERRORPARM = 0x3000000, ERRORMEM = 0x3000002, ERRORNOTALLOWED = 0x3000003, ERRORMISSINGPARM = 0x3000004;
var ERRORECBADPARAMS = 0x3001000, ERRORECBADSIGNATURE = 0x3001001;

var D = new ActiveXObject("NVTest.Describe");
var failures = 0;

function check(name, actual, expected) {
    if (String(actual) != String(expected)) {
        WScript.Echo("FAIL " + name + ": got [" + actual + "], expected [" + expected + "]");
        failures++;
    }
}
function desc(v) { return D.Describe(v); }
function arr(hex) { return "UI1[lb=1,n=" + hex.length / 2 + "]" + (hex.length ? " " + hex.toUpperCase() : ""); }
function bytes(hex) { return D.Bytes(hex); }
function repeat(s, n) { var r = ""; while (n-- > 0) r += s; return r; }
function make(progId) { return new ActiveXObject("nvcryptx." + progId); }

var FIPS81_PLAIN = "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "

// DES and two-key triple DES, the chain across calls, frozen settings
(function () {
    var des = make("nvDES");
    des.Key = bytes("133457799bbcdff1");
    check("des ecb", desc(des.Encrypt(bytes("0123456789abcdef"))), arr("85e813540f0ab405"));
    des.Mode = 2;
    check("des mode frozen", des.LastError, ERRORNOTALLOWED);
    check("des mode unchanged", des.Mode, 1);

    var cbc = make("nvDES");
    cbc.Mode = 2;
    cbc.IV = bytes("1234567890abcdef");
    cbc.Key = bytes("0123456789abcdef");
    check("des cbc first", desc(cbc.Encrypt(bytes("4e6f772069732074"))), arr("e5c7cdde872bf27c"));
    check("des cbc rest", desc(cbc.Encrypt("he time for all ")), arr("43e934008c389c0f683788499a7c05f6"));
    check("des cbc iv", desc(cbc.IV), arr("683788499a7c05f6"));
    cbc.Key = bytes("133457799bbcdff1");
    check("des key frozen", cbc.LastError, ERRORNOTALLOWED);
    cbc.IV = bytes("1234567890abcdef");
    check("des iv restarts the chain", desc(cbc.Decrypt(bytes("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"))), arr(FIPS81_PLAIN));
    cbc.IV = null;
    check("des iv null", desc(cbc.IV), arr("0000000000000000"));

    var t3 = make("nvDES");
    t3.Mode = 2;
    t3.IV = bytes("1234567890abcdef");
    t3.Key = bytes("0123456789abcdeffedcba9876543210");
    check("3des cbc", desc(t3.Encrypt(bytes(FIPS81_PLAIN))), arr("f85d4ab92066789e1d0430671f28ae7ab9627d35385d2e24"));
    var e3 = make("nvDES");
    e3.Key = bytes("0123456789abcdeffedcba9876543210");
    check("3des ecb", desc(e3.Encrypt(bytes(FIPS81_PLAIN))), arr("d80a0d8b2bae5e4e6a0094171abcfc2775d2235a706e232c"));
    check("des 7 bytes", desc(e3.Encrypt(bytes("01020304050607"))), "EMPTY");
    check("des 7 bytes error", e3.LastError, ERRORPARM);
})();

// AES: FIPS 197 C.1 and SP 800-38A CBC over two calls
(function () {
    var aes = make("nvAES");
    aes.Key = bytes("000102030405060708090a0b0c0d0e0f");
    check("aes ecb", desc(aes.Encrypt(bytes("00112233445566778899aabbccddeeff"))), arr("69c4e0d86a7b0430d8cdb78070b4c55a"));
    var cbc = make("nvAES");
    cbc.Mode = 2;
    cbc.IV = bytes("000102030405060708090a0b0c0d0e0f");
    cbc.Key = bytes("2b7e151628aed2a6abf7158809cf4f3c");
    check("aes cbc 1", desc(cbc.Encrypt(bytes("6bc1bee22e409f96e93d7e117393172a"))), arr("7649abac8119b246cee98e9b12e9197d"));
    check("aes cbc 2-4", desc(cbc.Encrypt(bytes("ae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"))),
          arr("5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"));
    cbc.Mode = 1;
    check("aes mode frozen", cbc.LastError, ERRORNOTALLOWED);
    cbc.IV = bytes("0001020304050607");
    check("aes iv of 8 bytes", cbc.LastError, ERRORPARM);
})();

// The DES MAC split over calls equals Once
(function () {
    var mac = make("nvDESCert");
    mac.Key = bytes("0123456789abcdeffedcba9876543210");
    var once = desc(mac.Once(bytes(FIPS81_PLAIN)));
    check("mac once", once, arr("805036d50bb76107"));
    check("mac start", mac.Start(), 0);
    check("mac update 3", mac.Update("Now"), 0);
    check("mac update 5", mac.Update(bytes("2069732074")), 0);
    check("mac update 16", mac.Update(bytes("68652074696d6520666f7220616c6c20")), 0);
    check("mac end", desc(mac.End()), once);
    check("mac end again", desc(mac.End()), "EMPTY");
    check("mac end again error", mac.LastError, ERRORNOTALLOWED);
})();

// SHA-1 of "abc" (FIPS 180), Hash written with a string first
(function () {
    var ABC = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    var sha = make("nvSHA");
    check("sha new", desc(sha.Hash), arr(repeat("00", 20)));
    sha.Hash = "not a digest";
    check("sha hash takes a string", desc(sha.Hash), "BSTR not a digest");
    check("sha once", sha.Once("abc"), 0);
    check("sha once digest", desc(sha.Hash), arr(ABC));
    sha.Hash = 7;
    check("sha start", sha.Start(), 0);
    check("sha append", sha.Append("ab"), 0);
    check("sha append undefined", sha.Append(undefined), 0);
    check("sha append c", sha.Append(bytes("63")), 0);
    check("sha end", sha.End(), 0);
    check("sha run digest", desc(sha.Hash), arr(ABC));
    check("sha append after end", sha.Append("abc"), ERRORNOTALLOWED);
})();

// Two objects of each elliptic-curve family agree on a session key and verify the test
// signer's signature of SHA-1("abc")
function testEc(progId, publicSize, priv, pub, sig) {
    var a = make(progId), b = make(progId);
    a.Curve = 1;
    b.Curve = 1;
    check(progId + " generate a", a.GenerateKeyPair(undefined), 0);
    check(progId + " generate b", b.GenerateKeyPair(bytes("00112233")), 0);
    check(progId + " public key size", D.Length(a.PublicKey), publicSize);
    var kdp = "session 1";
    var k1 = a.SessionKey(b.PublicKey, kdp), k2 = b.SessionKey(a.PublicKey, kdp);
    check(progId + " session key", desc(k1).substring(0, 14), "UI1[lb=1,n=20]");
    check(progId + " keys agree", D.Hex(k1), D.Hex(k2));
    check(progId + " invalid peer key", desc(a.SessionKey(bytes(repeat("00", publicSize)), kdp)), "EMPTY");
    check(progId + " invalid peer key error", a.LastError, ERRORECBADPARAMS);

    var c = make(progId);
    c.Curve = 1;
    c.PrivateKey = bytes("1F162738495A6B7C8D9EAFC0D1E2F3041526374859");
    check(progId + " private key", desc(c.PrivateKey), arr(priv));
    check(progId + " public key", desc(c.PublicKey), arr(pub));
    check(progId + " verify", c.Verify(bytes(sig), bytes(pub), bytes("A9993E364706816ABA3E25717850C26C9CD0D89D")), 0);
    check(progId + " hash and verify", c.HashAndVerify(bytes(sig), bytes(pub), "abc"), 0);
    check(progId + " hash and verify another message", c.HashAndVerify(bytes(sig), bytes(pub), "abd"), ERRORECBADSIGNATURE);
    var code = 0;
    try { c.PublicKey = bytes(pub); } catch (e) { code = e.number & 0xFFFF; }
    check(progId + " public key write", code, 383);
}
testEc("nvEC161", 22, "0084F58C58A3045285FA63DA27C3772FAC720F9749", "166E82DE572463A832264365ED21AEFD03D15462E000",
       "00725D232728871009FC23F02261D7120F86614E7F01AF805717D686325AFC78BC64A5FA61DB2F37ABAD");
testEc("nvEC167", 21, "1F162738495A6B7C8D9EAFC0D1E2F3041526374859", "A4A910AD127C76766271883FA013401FD0547869F7",
       "3A51ACF60681119A4C0D0FA17343754E50EBE88BE03F192D711D857059CA8BF93C4A53E052D049EB893A");

// Every path that needs a setting the client has not made
(function () {
    var paths = [
        ["nvDES", function (o) { o.Encrypt(bytes("0000000000000000")); }],
        ["nvDES", function (o) { o.Decrypt(bytes("0000000000000000")); }],
        ["nvAES", function (o) { o.Encrypt(bytes(repeat("00", 16))); }],
        ["nvAES", function (o) { o.Decrypt(bytes(repeat("00", 16))); }],
        ["nvDESCert", function (o) { o.Start(); }],
        ["nvDESCert", function (o) { o.Once("data"); }],
        ["nvEC161", function (o) { o.PublicKey; }],
        ["nvEC161", function (o) { o.PrivateKey = bytes("01"); }],
        ["nvEC161", function (o) { o.GenerateKeyPair(undefined); }],
        ["nvEC161", function (o) { o.Verify(bytes(repeat("11", 42)), bytes(repeat("11", 22)), bytes(repeat("11", 20))); }],
        ["nvEC161", function (o) { o.HashAndVerify(bytes(repeat("11", 42)), bytes(repeat("11", 22)), ""); }],
        ["nvEC161", function (o) { o.SessionKey(bytes(repeat("11", 22)), ""); }],
        ["nvEC161", function (o) { o.Curve = 1; o.SessionKey(bytes(repeat("11", 22)), ""); }],
        ["nvEC167", function (o) { o.PublicKey; }],
        ["nvEC167", function (o) { o.PrivateKey = bytes("01"); }],
        ["nvEC167", function (o) { o.GenerateKeyPair(undefined); }],
        ["nvEC167", function (o) { o.Verify(bytes(repeat("11", 42)), bytes(repeat("11", 21)), bytes(repeat("11", 20))); }],
        ["nvEC167", function (o) { o.HashAndVerify(bytes(repeat("11", 42)), bytes(repeat("11", 21)), ""); }],
        ["nvEC167", function (o) { o.SessionKey(bytes(repeat("11", 21)), ""); }],
        ["nvEC167", function (o) { o.Curve = 1; o.SessionKey(bytes(repeat("11", 21)), ""); }]
    ];
    for (var i = 0; i < paths.length; i++) {
        var o = make(paths[i][0]);
        paths[i][1](o);
        check("missing setting #" + i + " " + paths[i][0], o.LastError, ERRORMISSINGPARM);
    }
})();

// nvRandom shared by two objects; the lengths nvcrypt can and cannot give
(function () {
    var r1 = make("nvRandom"), r2 = make("nvRandom");
    check("random first", r1.LastError, 0);
    check("random second", r2.LastError, 0);
    check("random 40", D.Length(r1.GetRandom(40)), 40);
    check("random 41", desc(r1.GetRandom(41)), "EMPTY");
    check("random 41 error", r1.LastError, ERRORPARM);
    check("random -1", desc(r2.GetRandom(-1)), "EMPTY");
    check("random -1 error", r2.LastError, ERRORMEM);
    check("random seed", r2.Seed(bytes("0102")), 0);
    r1 = null;
    CollectGarbage();
    check("random after the first is gone", D.Length(r2.GetRandom(16)), 16);
})();

// The converter through nvCryptTools
(function () {
    var t = make("nvCryptTools");
    check("tools narrowed", desc(t.VariantToByteArray(String.fromCharCode(0x41, 0x20AC))), arr("41AC"));
    check("tools kept", desc(t.UnicodeVariantToByteArray(String.fromCharCode(0x41, 0x20AC))), arr("4100AC20"));
    check("tools string narrowed", t.VariantToByteString(String.fromCharCode(0x20AC)), String.fromCharCode(0xAC));
    check("tools string kept", t.UnicodeVariantToByteString(String.fromCharCode(0x20AC)), String.fromCharCode(0x20AC));
    check("tools bytes to string", t.VariantToByteString(bytes("41FF")), "A" + String.fromCharCode(0xFF));
    check("tools number", desc(t.VariantToByteArray(258)), arr("02010000"));
    check("tools boolean", desc(t.VariantToByteArray(true)), "EMPTY");
    check("tools boolean string", t.VariantToByteString(true), "");
})();

if (failures > 0) {
    WScript.Echo(failures + " check(s) failed");
    WScript.Quit(1);
}
WScript.Echo("ok");
