' The eight objects of nvcryptx through VBScript (cscript): known answers, chaining, frozen
' settings, runs, the elliptic-curve agreement and signatures, the random generator, the
' converter, and the error codes. NVTest.Describe shows what a script cannot see in a byte
' array and makes byte arrays from hex.
Option Explicit

Const ERRORPARM = &H3000000
Const ERRORMEM = &H3000002
Const ERRORNOTALLOWED = &H3000003
Const ERRORMISSINGPARM = &H3000004
Const ERRORECBADPARAMS = &H3001000
Const ERRORECBADSIGNATURE = &H3001001

Dim D, failures
Set D = CreateObject("NVTest.Describe")
failures = 0

Sub Check(name, actual, expected)
    If CStr(actual) <> CStr(expected) Then
        WScript.Echo "FAIL " & name & ": got [" & actual & "], expected [" & expected & "]"
        failures = failures + 1
    End If
End Sub

' A byte result: its description, e.g. "UI1[lb=1,n=8] 85E813540F0AB405".
Function Desc(v)
    Desc = D.Describe(v)
End Function

Function Arr(hexText)
    Arr = "UI1[lb=1," & "n=" & (Len(hexText) \ 2) & "]"
    If Len(hexText) > 0 Then Arr = Arr & " " & UCase(hexText)
End Function

Dim FIPS81_PLAIN : FIPS81_PLAIN = "4e6f77206973207468652074696d6520666f7220616c6c20"  ' "Now is the time for all "

' ---------------------------------------------------------------------------------------
' nvDES: DES and two-key triple DES
' ---------------------------------------------------------------------------------------
Sub TestDes()
    Dim des, r
    Set des = CreateObject("nvcryptx.nvDES")
    Check "des new Mode", des.Mode, 1
    Check "des new IV", Desc(des.IV), Arr("0000000000000000")
    Check "des new LastError", des.LastError, 0
    Check "des new Key", Desc(des.Key), "EMPTY"
    r = des.Encrypt(D.Bytes("0123456789abcdef"))
    Check "des encrypt without key", Desc(r), "EMPTY"
    Check "des encrypt without key error", des.LastError, ERRORMISSINGPARM
    des.LastError = 5
    Check "des LastError stores a write", des.LastError, 5

    des.IV = D.Bytes("1234567890abcdef")  ' ignored by ECB
    des.Key = D.Bytes("133457799bbcdff1")
    Check "des key write", des.LastError, 0
    Check "des key read", Desc(des.Key), Arr("133457799BBCDFF1")
    r = des.Encrypt(D.Bytes("0123456789abcdef"))
    Check "des ecb known answer", Desc(r), Arr("85E813540F0AB405")
    Check "des ecb known answer error", des.LastError, 0
    Check "des ecb decrypt", Desc(des.Decrypt(r)), Arr("0123456789ABCDEF")
    Check "des ecb keeps a zero chain", Desc(des.IV), Arr("0000000000000000")

    ' settings are frozen once the context exists
    des.Key = D.Bytes("0123456789abcdef")
    Check "des key after context", des.LastError, ERRORNOTALLOWED
    Check "des key unchanged", Desc(des.Key), Arr("133457799BBCDFF1")
    des.Mode = 2
    Check "des mode after context", des.LastError, ERRORNOTALLOWED
    Check "des mode unchanged", des.Mode, 1
    des.Key = D.Bytes("0102")
    Check "des key of a wrong size", des.LastError, ERRORPARM

    r = des.Encrypt(D.Bytes("01020304050607"))
    Check "des 7 bytes", Desc(r), "EMPTY"
    Check "des 7 bytes error", des.LastError, ERRORPARM

    ' FIPS 81 ECB; a string gives one byte per character
    Dim ecb
    Set ecb = CreateObject("nvcryptx.nvDES")
    ecb.Key = D.Bytes("0123456789abcdef")
    Check "des fips81 ecb", Desc(ecb.Encrypt(D.Bytes(FIPS81_PLAIN))), Arr("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53")
    Check "des string argument", Desc(ecb.Encrypt("Now is t")), Arr("3fa40e8a984d4815")

    ' FIPS 81 CBC, the chain carried across calls of both kinds
    Dim cbc, a, b
    Set cbc = CreateObject("nvcryptx.nvDES")
    cbc.Mode = 2
    cbc.IV = D.Bytes("1234567890abcdef")
    Check "des iv write", cbc.LastError, 0
    cbc.Key = D.Bytes("0123456789abcdef")
    a = cbc.Encrypt(D.Bytes("4e6f772069732074"))
    b = cbc.Encrypt(D.Bytes("68652074696d6520666f7220616c6c20"))
    Check "des cbc first call", Desc(a), Arr("e5c7cdde872bf27c")
    Check "des cbc second call", Desc(b), Arr("43e934008c389c0f683788499a7c05f6")
    Check "des cbc iv is the last block", Desc(cbc.IV), Arr("683788499A7C05F6")
    cbc.IV = D.Bytes("1234567890abcdef")
    Check "des cbc decrypt after an iv restart", Desc(cbc.Decrypt(D.Bytes("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"))), Arr(FIPS81_PLAIN)
    cbc.IV = Empty
    Check "des cbc iv reset", cbc.LastError, 0
    Check "des cbc iv reads zeros", Desc(cbc.IV), Arr("0000000000000000")
    cbc.IV = D.Bytes("0102")
    Check "des iv of a wrong size", cbc.LastError, ERRORPARM

    ' two-key triple DES (values agree with an independent implementation)
    Dim t3, c3
    Set t3 = CreateObject("nvcryptx.nvDES")
    t3.Key = D.Bytes("0123456789abcdeffedcba9876543210")
    Check "3des key read", Desc(t3.Key), Arr("0123456789ABCDEFFEDCBA9876543210")
    Check "3des ecb", Desc(t3.Encrypt(D.Bytes(FIPS81_PLAIN))), Arr("d80a0d8b2bae5e4e6a0094171abcfc2775d2235a706e232c")
    Set c3 = CreateObject("nvcryptx.nvDES")
    c3.Mode = 2
    c3.IV = D.Bytes("1234567890abcdef")
    c3.Key = D.Bytes("0123456789abcdeffedcba9876543210")
    Check "3des cbc", Desc(c3.Encrypt(D.Bytes(FIPS81_PLAIN))), Arr("f85d4ab92066789e1d0430671f28ae7ab9627d35385d2e24")

    ' an empty value with a key makes the context and gives an empty array
    Dim e
    Set e = CreateObject("nvcryptx.nvDES")
    e.Key = D.Bytes("0123456789abcdef")
    Check "des encrypt empty", Desc(e.Encrypt(Empty)), "UI1[lb=1,n=0]"
    Check "des encrypt empty error", e.LastError, 0
    e.Key = D.Bytes("133457799bbcdff1")
    Check "des key after an empty encrypt", e.LastError, ERRORNOTALLOWED

    ' a mode nvcrypt refuses fails at the context, which is not made
    Dim m
    Set m = CreateObject("nvcryptx.nvDES")
    m.Mode = 7
    Check "des mode 7 stored", m.Mode, 7
    m.Key = D.Bytes("0123456789abcdef")
    Check "des mode 7 encrypt", Desc(m.Encrypt(D.Bytes("0000000000000000"))), "EMPTY"
    Check "des mode 7 error", m.LastError, ERRORPARM
    m.Mode = 2
    Check "des mode still writable", m.LastError, 0
End Sub

' ---------------------------------------------------------------------------------------
' nvAES (FIPS 197 appendix C, SP 800-38A)
' ---------------------------------------------------------------------------------------
Sub TestAes()
    Dim aes, k, r
    For Each k In Array( _
            Array("000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"), _
            Array("000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"), _
            Array("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"))
        Set aes = CreateObject("nvcryptx.nvAES")
        aes.Key = D.Bytes(k(0))
        r = aes.Encrypt(D.Bytes("00112233445566778899aabbccddeeff"))
        Check "aes ecb key of " & (Len(k(0)) \ 2), Desc(r), Arr(k(1))
        Check "aes ecb decrypt " & (Len(k(0)) \ 2), Desc(aes.Decrypt(r)), Arr("00112233445566778899aabbccddeeff")
    Next

    Set aes = CreateObject("nvcryptx.nvAES")
    Check "aes new IV", Desc(aes.IV), Arr("00000000000000000000000000000000")
    aes.Mode = 2
    aes.IV = D.Bytes("0001020304050607")
    Check "aes iv of 8 bytes", aes.LastError, ERRORPARM
    aes.IV = D.Bytes("000102030405060708090a0b0c0d0e0f")
    aes.Key = D.Bytes("2b7e151628aed2a6abf7158809cf4f3c")
    Check "aes cbc blocks 1-2", Desc(aes.Encrypt(D.Bytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"))), _
        Arr("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2")
    Check "aes cbc blocks 3-4", Desc(aes.Encrypt(D.Bytes("30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"))), _
        Arr("73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")
    Check "aes cbc iv", Desc(aes.IV), Arr("3ff1caa1681fac09120eca307586e1a7")
    r = aes.Encrypt(D.Bytes("000102030405060708090a0b0c0d0e"))
    Check "aes 15 bytes", Desc(r), "EMPTY"
    Check "aes 15 bytes error", aes.LastError, ERRORPARM
    aes.Key = D.Bytes("000102030405060708090a0b0c0d0e0f")
    Check "aes key after context", aes.LastError, ERRORNOTALLOWED
    aes.Key = D.Bytes("0001020304050607")
    Check "aes key of 8 bytes", aes.LastError, ERRORPARM
End Sub

' ---------------------------------------------------------------------------------------
' nvDESCert: the DES MAC in pieces and at once
' ---------------------------------------------------------------------------------------
Sub TestMac()
    Dim mac, r
    Set mac = CreateObject("nvcryptx.nvDESCert")
    r = mac.Once(D.Bytes("00"))
    Check "mac once without key", Desc(r), "EMPTY"
    Check "mac once without key error", mac.LastError, ERRORMISSINGPARM
    Check "mac start without key", mac.Start(), ERRORMISSINGPARM
    Check "mac update while idle", mac.Update(D.Bytes("00")), ERRORNOTALLOWED
    Check "mac end while idle", Desc(mac.End()), "EMPTY"
    Check "mac end while idle error", mac.LastError, ERRORNOTALLOWED

    mac.Key = D.Bytes("0123456789abcdeffedcba9876543210")
    Check "mac key", Desc(mac.Key), Arr("0123456789ABCDEFFEDCBA9876543210")
    Check "mac once", Desc(mac.Once(D.Bytes(FIPS81_PLAIN))), Arr("805036d50bb76107")
    Check "mac start", mac.Start(), 0
    Check "mac update 3", mac.Update(D.Bytes("4e6f77")), 0
    Check "mac update 5", mac.Update(D.Bytes("2069732074")), 0
    mac.Key = D.Bytes("0123456789abcdef")
    Check "mac key while running", mac.LastError, ERRORNOTALLOWED
    Check "mac update 16", mac.Update(D.Bytes("68652074696d6520666f7220616c6c20")), 0
    Check "mac split equals once", Desc(mac.End()), Arr("805036d50bb76107")
    Check "mac second end", Desc(mac.End()), "EMPTY"
    Check "mac second end error", mac.LastError, ERRORNOTALLOWED

    ' a new Start abandons the open run
    mac.Start
    mac.Update D.Bytes("ffffffffffffffffff")
    mac.Start
    mac.Update D.Bytes(FIPS81_PLAIN)
    Check "mac restart", Desc(mac.End()), Arr("805036d50bb76107")

    mac.Key = D.Bytes("0123456789abcdef")
    Check "mac key after end", mac.LastError, 0
    Check "mac single des", Desc(mac.Once(D.Bytes(FIPS81_PLAIN))), Arr("10e1f0f108341b6d")
    mac.Key = D.Bytes("01020304050607")
    Check "mac key of 7 bytes", mac.LastError, ERRORPARM
    Check "mac once rejected", Desc(mac.Once(True)), "EMPTY"
    Check "mac once rejected error", mac.LastError, ERRORPARM
End Sub

' ---------------------------------------------------------------------------------------
' nvSHA: SHA-1 of "abc" (FIPS 180), and what Hash may hold
' ---------------------------------------------------------------------------------------
Sub TestSha()
    Const ABC = "A9993E364706816ABA3E25717850C26C9CD0D89D"
    Const ZEROS = "0000000000000000000000000000000000000000"
    Dim sha, h
    Set sha = CreateObject("nvcryptx.nvSHA")
    Check "sha new hash", Desc(sha.Hash), Arr(ZEROS)
    Check "sha append while idle", sha.Append("abc"), ERRORNOTALLOWED
    Check "sha end while idle", sha.End(), ERRORNOTALLOWED
    Check "sha hash unchanged", Desc(sha.Hash), Arr(ZEROS)

    Check "sha once", sha.Once("abc"), 0
    Check "sha once digest", Desc(sha.Hash), Arr(ABC)

    sha.Hash = Empty
    Check "sha start", sha.Start(), 0
    Check "sha append a", sha.Append("a"), 0
    Check "sha append nothing", sha.Append(Empty), 0
    Check "sha append bc", sha.Append(D.Bytes("6263")), 0
    Check "sha end", sha.End(), 0
    Check "sha run digest", Desc(sha.Hash), Arr(ABC)
    Check "sha end after end", sha.End(), ERRORNOTALLOWED

    ' Hash written with a string, then with a short array: the digest gets a new array
    sha.Hash = "a string in place of the digest"
    Check "sha hash holds the string", Desc(sha.Hash), "BSTR a string in place of the digest"
    Check "sha once after a string", sha.Once("abc"), 0
    Check "sha digest replaces the string", Desc(sha.Hash), Arr(ABC)
    sha.Hash = D.Bytes("0102")
    sha.Once "abc"
    Check "sha digest replaces a short array", Desc(sha.Hash), Arr(ABC)

    ' a long enough array is written in place; the client's own variable is not
    h = D.Bytes("11111111111111111111111111111111111111111111111111")
    sha.Hash = h
    sha.Once "abc"
    Check "sha digest in a long array", Desc(sha.Hash), "UI1[lb=0,n=25] " & ABC & "1111111111"
    Check "sha client's variable untouched", D.Hex(h), "11111111111111111111111111111111111111111111111111"
    Check "sha once of a rejected value", sha.Once(True), ERRORPARM
End Sub

' ---------------------------------------------------------------------------------------
' nvEC161 and nvEC167
' ---------------------------------------------------------------------------------------
Sub TestEc(progId, recordSize, publicSize, badSet, priv, pub, sig)
    Const ABC_HASH = "A9993E364706816ABA3E25717850C26C9CD0D89D"
    Dim a, b, c, kdp, k1, k2, r
    Set a = CreateObject(progId)
    Check progId & " new Curve", a.Curve, -1
    Check progId & " new LastError", a.LastError, 0
    Check progId & " new CurveParams", Desc(a.CurveParams), "EMPTY"
    Check progId & " new CurveParams error", a.LastError, ERRORNOTALLOWED
    Check progId & " new PrivateKey", Desc(a.PrivateKey), "EMPTY"
    Check progId & " new PrivateKey error", a.LastError, ERRORNOTALLOWED
    Check progId & " new PublicKey", Desc(a.PublicKey), "EMPTY"
    Check progId & " new PublicKey error", a.LastError, ERRORMISSINGPARM

    ' two objects agree on a session key
    a.Curve = 1
    Check progId & " generate", a.GenerateKeyPair(Empty), 0
    Check progId & " private key size", D.Length(a.PrivateKey), 21
    Check progId & " public key size", D.Length(a.PublicKey), publicSize
    a.Curve = 2
    Check progId & " curve after context", a.LastError, ERRORNOTALLOWED
    Check progId & " curve unchanged", a.Curve, 1
    Set b = CreateObject(progId)
    b.Curve = 1
    Check progId & " generate with a seed", b.GenerateKeyPair("a seed of the client's"), 0
    kdp = D.Bytes("0102030405")
    k1 = a.SessionKey(b.PublicKey, kdp)
    k2 = b.SessionKey(a.PublicKey, kdp)
    Check progId & " session key size", D.Length(k1), 20
    Check progId & " session keys agree", D.Hex(k1), D.Hex(k2)
    Check progId & " session key lower bound", Left(Desc(k1), 10), "UI1[lb=1,n"
    If D.Hex(a.SessionKey(b.PublicKey, Empty)) = D.Hex(k1) Then Check progId & " kdp counts", "same key", "another key"

    ' an invalid peer key gives no key at all
    r = a.SessionKey(D.Bytes(String(publicSize * 2, "0")), kdp)
    Check progId & " invalid peer key", Desc(r), "EMPTY"
    Check progId & " invalid peer key error", a.LastError, ERRORECBADPARAMS
    r = a.SessionKey(D.Bytes("00"), kdp)
    Check progId & " peer key of a wrong size", Desc(r), "EMPTY"
    Check progId & " peer key of a wrong size error", a.LastError, ERRORPARM

    ' a signature of SHA-1("abc") made by the test signer of the library's tests
    Set c = CreateObject(progId)
    Check progId & " verify 41 bytes", c.Verify(D.Bytes(Left(sig, 82)), D.Bytes(pub), D.Bytes(ABC_HASH)), ERRORPARM
    c.Curve = 1
    Check progId & " no context after a refused verify", c.LastError, 0
    c.PrivateKey = D.Bytes("1F162738495A6B7C8D9EAFC0D1E2F3041526374859")
    Check progId & " private key write", c.LastError, 0
    Check progId & " private key reduced", Desc(c.PrivateKey), Arr(priv)
    Check progId & " public key", Desc(c.PublicKey), Arr(pub)
    Check progId & " verify", c.Verify(D.Bytes(sig), D.Bytes(pub), D.Bytes(ABC_HASH)), 0
    Check progId & " hash and verify", c.HashAndVerify(D.Bytes(sig), D.Bytes(pub), "abc"), 0
    Check progId & " verify another digest", c.Verify(D.Bytes(sig), D.Bytes(pub), D.Bytes("B9993E364706816ABA3E25717850C26C9CD0D89D")), ERRORECBADSIGNATURE
    Check progId & " hash and verify empty", c.HashAndVerify(D.Bytes(sig), D.Bytes(pub), Empty), ERRORECBADSIGNATURE
    Check progId & " verify digest of 19", c.Verify(D.Bytes(sig), D.Bytes(pub), D.Bytes(Left(ABC_HASH, 38))), ERRORPARM

    ' the public key cannot be written
    On Error Resume Next
    c.PublicKey = D.Bytes(pub)
    Check progId & " public key write", Err.Number, 383
    Err.Clear
    On Error GoTo 0

    ' a curve number nvcrypt does not know fails when the context is needed, and the
    ' curve can then still be chosen
    Dim n
    Set n = CreateObject(progId)
    n.Curve = badSet
    Check progId & " unknown curve stored", n.LastError, 0
    Check progId & " unknown curve", Desc(n.PublicKey), "EMPTY"
    Check progId & " unknown curve error", n.LastError, ERRORPARM
    n.Curve = badSet - 1
    Check progId & " last built-in curve", n.LastError, 0
    n.CurveParams = D.Bytes(String((recordSize - 1) * 2, "0"))
    Check progId & " record one byte short", n.LastError, ERRORPARM
    n.CurveParams = D.Bytes(String(recordSize * 2, "0"))
    Check progId & " record of the right size", n.LastError, 0
    Check progId & " record selects no built-in curve", n.Curve, -1
    Check progId & " record read", D.Length(n.CurveParams), recordSize
    Check progId & " zero record refused by nvcrypt", n.GenerateKeyPair(Empty), ERRORECBADPARAMS

    ' a rejected private key still makes the context
    Dim p
    Set p = CreateObject(progId)
    p.Curve = 1
    p.PrivateKey = True
    Check progId & " rejected private key", p.LastError, ERRORPARM
    p.Curve = 2
    Check progId & " context made by the rejected key", p.LastError, ERRORNOTALLOWED
    r = p.SessionKey(D.Bytes(pub), kdp)
    Check progId & " session key without a private key", Desc(r), "EMPTY"
    Check progId & " session key without a private key error", p.LastError, ERRORMISSINGPARM
End Sub

' ---------------------------------------------------------------------------------------
' Every path that needs a setting the client has not made
' ---------------------------------------------------------------------------------------
Sub TestMissing()
    Dim o, r
    Set o = CreateObject("nvcryptx.nvAES")
    r = o.Decrypt(D.Bytes("00000000000000000000000000000000"))
    Check "aes decrypt without key", o.LastError, ERRORMISSINGPARM
    Set o = CreateObject("nvcryptx.nvDES")
    r = o.Decrypt(D.Bytes("0000000000000000"))
    Check "des decrypt without key", o.LastError, ERRORMISSINGPARM
    Dim ec, sig, pub, digest
    For Each ec In Array(Array("nvcryptx.nvEC161", 22), Array("nvcryptx.nvEC167", 21))
        Set o = CreateObject(ec(0))
        sig = D.Bytes(String(84, "1"))
        pub = D.Bytes(String(ec(1) * 2, "1"))
        digest = D.Bytes(String(40, "1"))
        o.PrivateKey = D.Bytes("01")
        Check ec(0) & " private key without curve", o.LastError, ERRORMISSINGPARM
        Check ec(0) & " generate without curve", o.GenerateKeyPair(Empty), ERRORMISSINGPARM
        Check ec(0) & " verify without curve", o.Verify(sig, pub, digest), ERRORMISSINGPARM
        Check ec(0) & " hash and verify without curve", o.HashAndVerify(sig, pub, "abc"), ERRORMISSINGPARM
        r = o.SessionKey(pub, Empty)
        Check ec(0) & " session key without curve", Desc(r), "EMPTY"
        Check ec(0) & " session key without curve error", o.LastError, ERRORMISSINGPARM
    Next
End Sub

' ---------------------------------------------------------------------------------------
' nvRandom and nvCryptTools
' ---------------------------------------------------------------------------------------
Sub TestRandom()
    Dim r1, r2, x
    Set r1 = CreateObject("nvcryptx.nvRandom")
    Check "random first LastError", r1.LastError, 0
    Set r2 = CreateObject("nvcryptx.nvRandom")
    Check "random second LastError", r2.LastError, 0
    x = r1.GetRandom(40)
    Check "random 40", Left(Desc(x), 9) & D.Length(x), "UI1[lb=1,40"
    Check "random 40 error", r1.LastError, 0
    Check "random 41", Desc(r1.GetRandom(41)), "EMPTY"
    Check "random 41 error", r1.LastError, ERRORPARM
    Check "random -1", Desc(r1.GetRandom(-1)), "EMPTY"
    Check "random -1 error", r1.LastError, ERRORMEM
    Check "random 0", Desc(r1.GetRandom(0)), "UI1[lb=1,n=0]"
    Check "random seed", r1.Seed("client entropy"), 0
    Check "random seed empty", r1.Seed(Empty), ERRORPARM
    Check "random seed empty string", r1.Seed(""), ERRORPARM
    Check "random seed rejected", r1.Seed(True), ERRORPARM
    Set r1 = Nothing
    ' the generator runs on for the second object
    Check "random after the first is gone", D.Length(r2.GetRandom(8)), 8
    Check "random after the first is gone error", r2.LastError, 0
End Sub

Sub TestTools()
    Dim t
    Set t = CreateObject("nvcryptx.nvCryptTools")
    Check "tools array", Desc(t.VariantToByteArray("AB")), Arr("4142")
    Check "tools unicode array", Desc(t.UnicodeVariantToByteArray("AB")), Arr("41004200")
    Check "tools string", t.VariantToByteString(D.Bytes("4142")), "AB"
    Check "tools unicode string", t.UnicodeVariantToByteString(D.Bytes("4142")), "AB"
    Check "tools long", Desc(t.VariantToByteArray(CLng(1))), Arr("01000000")
    Check "tools empty", Desc(t.VariantToByteArray(Empty)), "UI1[lb=1,n=0]"
    Check "tools boolean", Desc(t.VariantToByteArray(True)), "EMPTY"
    Check "tools boolean string", t.VariantToByteString(True), ""
    ' a script's own array holds VARIANTs, i.e. pointers: not data
    Check "tools array of variants", Desc(t.VariantToByteArray(Array(1, 2))), "EMPTY"
End Sub

TestDes
TestAes
TestMac
TestSha
TestEc "nvcryptx.nvEC161", 66, 22, 4, "0084F58C58A3045285FA63DA27C3772FAC720F9749", _
    "166E82DE572463A832264365ED21AEFD03D15462E000", _
    "00725D232728871009FC23F02261D7120F86614E7F01AF805717D686325AFC78BC64A5FA61DB2F37ABAD"
TestEc "nvcryptx.nvEC167", 64, 21, 6, "1F162738495A6B7C8D9EAFC0D1E2F3041526374859", _
    "A4A910AD127C76766271883FA013401FD0547869F7", _
    "3A51ACF60681119A4C0D0FA17343754E50EBE88BE03F192D711D857059CA8BF93C4A53E052D049EB893A"
TestMissing
TestRandom
TestTools

If failures > 0 Then
    WScript.Echo failures & " check(s) failed"
    WScript.Quit 1
End If
WScript.Echo "ok"
