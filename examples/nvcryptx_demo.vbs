' nvcryptx_demo.vbs: host cryptography for use with the card, from VBScript, through the
' crypto control's objects (nvcryptx.dll registered with regsvr32).
'
'   cscript //nologo nvcryptx_demo.vbs
'
' It makes keys with nvRandom, encrypts and decrypts with two-key triple DES in CBC mode
' (nvDES), computes a DES MAC (nvDESCert) and SHA-1 digests (nvSHA), and lets two parties
' agree on a session key over EC-161 and over EC-167 (nvEC161, nvEC167). Every step prints
' its LastError; keys are never printed. The script ends with "every step succeeded" or
' "some steps failed".
Option Explicit

Dim tools, rnd, failures, byteChars, i
failures = 0
Set tools = CreateObject("nvcryptx.nvCryptTools")
Set rnd = CreateObject("nvcryptx.nvRandom")   ' keeps the random generator running

' The 256 byte values as characters, through the objects' own conversion: the position of a
' character in it is its byte value (VBScript cannot read inside a byte array).
byteChars = ""
For i = 0 To 255
    byteChars = byteChars & tools.VariantToByteString(CByte(i))
Next

Function HexOf(bytes)
    Dim s, k
    s = tools.VariantToByteString(bytes)
    HexOf = ""
    For k = 1 To Len(s)
        HexOf = HexOf & Right("0" & Hex(InStr(1, byteChars, Mid(s, k, 1), vbBinaryCompare) - 1), 2)
    Next
End Function

Function Pad(s, width)
    Pad = s
    If Len(s) < width Then Pad = s & Space(width - Len(s))
End Function

' One line a step: what, LastError and a detail; ok means the step did what it should.
Sub Show(what, lastError, ok, detail)
    WScript.Echo Pad(what, 44) & " LastError " & Pad("&H" & Hex(lastError), 10) & " " & detail
    If Not ok Then failures = failures + 1
End Sub

Dim message, key, iv, des, cipher, plain, mac, tag, sha, digest
message = "Ambrel card demo: 32 bytes long."

WScript.Echo "== random numbers (nvRandom)"
key = rnd.GetRandom(16)
Show "16 random bytes for a triple-DES key", rnd.LastError, rnd.LastError = 0, "(not shown)"
iv = rnd.GetRandom(8)
Show "8 random bytes for the chaining vector", rnd.LastError, rnd.LastError = 0, HexOf(iv)

WScript.Echo "== two-key triple DES in CBC mode (nvDES)"
Set des = CreateObject("nvcryptx.nvDES")
des.Mode = 2
des.IV = iv
des.Key = key
Show "key, mode CBC and chaining vector set", des.LastError, des.LastError = 0, ""
cipher = des.Encrypt(message)
Show "encrypt """ & message & """", des.LastError, des.LastError = 0, HexOf(cipher)
des.IV = iv
plain = tools.VariantToByteString(des.Decrypt(cipher))
Show "decrypt with the chain restarted", des.LastError, plain = message, """" & plain & """"

WScript.Echo "== DES MAC (nvDESCert)"
Set mac = CreateObject("nvcryptx.nvDESCert")
mac.Key = rnd.GetRandom(16)
Show "a fresh random MAC key", mac.LastError, mac.LastError = 0, "(not shown)"
tag = HexOf(mac.Once(message))
Show "MAC of the message at once", mac.LastError, mac.LastError = 0, tag
mac.Start
mac.Update Left(message, 10)
mac.Update Mid(message, 11)
Show "MAC of the message in two pieces", mac.LastError, HexOf(mac.End()) = tag, "the same"

WScript.Echo "== SHA-1 (nvSHA)"
Set sha = CreateObject("nvcryptx.nvSHA")
sha.Once "abc"
digest = HexOf(sha.Hash)
Show "SHA-1 of ""abc""", sha.LastError, digest = "A9993E364706816ABA3E25717850C26C9CD0D89D", digest
sha.Start
sha.Append message
sha.End
Show "SHA-1 of the message, appended in a run", sha.LastError, sha.LastError = 0, HexOf(sha.Hash)

Sub Agree(progId)
    Dim alice, bob, kAlice, kBob
    WScript.Echo "== key agreement over " & Mid(progId, 12) & " (" & progId & ")"
    Set alice = CreateObject(progId)
    Set bob = CreateObject(progId)
    alice.Curve = 1
    bob.Curve = 1
    alice.GenerateKeyPair Empty
    Show "Alice's key pair on curve 1", alice.LastError, alice.LastError = 0, "public " & HexOf(alice.PublicKey)
    bob.GenerateKeyPair Empty
    Show "Bob's key pair on curve 1", bob.LastError, bob.LastError = 0, "public " & HexOf(bob.PublicKey)
    kAlice = alice.SessionKey(bob.PublicKey, "demo session 1")
    Show "Alice's session key from Bob's public key", alice.LastError, alice.LastError = 0, "(not shown)"
    kBob = bob.SessionKey(alice.PublicKey, "demo session 1")
    Show "Bob's session key from Alice's public key", bob.LastError, bob.LastError = 0, "(not shown)"
    Show "the two session keys agree", bob.LastError, HexOf(kAlice) = HexOf(kBob) And Len(HexOf(kBob)) = 40, _
        CStr(HexOf(kAlice) = HexOf(kBob))
End Sub

Agree "nvcryptx.nvEC161"
Agree "nvcryptx.nvEC167"

If failures = 0 Then
    WScript.Echo "every step succeeded"
Else
    WScript.Echo "some steps failed"
End If
