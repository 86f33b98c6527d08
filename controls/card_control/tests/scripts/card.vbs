' Card command members on the emulated card: state and version, EEPROM with its length
' checks, CRC, application identifier, echo, and encrypted sessions.
Dim c, r, i, big, key
Set c = CreateObject("Pelm.nvAmbrel")

Eq c.State, 3, "State"
Eq c.Version, &H102, "Version"
Eq c.EepromStart, &H100, "EepromStart"
Eq c.EepromSize, &H1F00, "EepromSize"
Eq c.ApplicationID, "TEST-CARD", "ApplicationID"
Eq c.LastErr, 0, "ApplicationID LastErr"

' Write and read back; a number is written as its own little-endian bytes.
Eq c.WriteEeprom(256, Bytes("0102030405")), 0, "WriteEeprom bytes"
Shows c.ReadEeprom(256, 5), "UI1[lb=1,n=5] 0102030405", "ReadEeprom"
Eq c.WriteEeprom(256, CLng(5)), 0, "WriteEeprom long"
Shows c.ReadEeprom(256, 5), "UI1[lb=1,n=5] 0500000005", "long written as 4 bytes"
Eq c.WriteEeprom(256, 7), 0, "WriteEeprom short literal"
Shows c.ReadEeprom(256, 3), "UI1[lb=1,n=3] 070000", "short written as 2 bytes"
Eq c.WriteEeprom(256, "AB"), 0, "WriteEeprom string"
Shows c.Eeprom(256, 2), "UI1[lb=1,n=2] 4142", "Eeprom read"
c.Eeprom(258, 2) = Bytes("4344")
Eq c.LastErr, 0, "Eeprom write"
Shows c.ReadEeprom(256, 4), "UI1[lb=1,n=4] 41424344", "Eeprom written"
Eq c.WriteEeprom(256, Empty), 0, "WriteEeprom of nothing"

' Length checks: nothing sent, ACI_ERROR_PARM.
Shows c.ReadEeprom(256, 0), "EMPTY", "ReadEeprom(0)"
Errors c, ACI_ERROR_PARM, 36864, 0, "ReadEeprom(0)"
Shows c.ReadEeprom(256, 256), "EMPTY", "ReadEeprom(256)"
Eq c.LastErr, ACI_ERROR_PARM, "ReadEeprom(256) LastErr"
big = ""
For i = 1 To 256 : big = big & "A" : Next
Eq c.WriteEeprom(256, big), ACI_ERROR_PARM, "WriteEeprom of 256 bytes"
Shows c.ReadEeprom(256, 1), "UI1[lb=1,n=1] 41", "nothing written by the refused write"
Eq c.WriteEeprom(256, True), ACI_ERROR_PARM, "WriteEeprom of a boolean"
c.Eeprom(256, 4) = Bytes("010203")
Eq c.LastErr, ACI_ERROR_PARM, "Eeprom write of 3 bytes for 4"
' A failing read still returns its buffer, zeros where nothing came.
Shows c.ReadEeprom(&H2000, 4), "UI1[lb=1,n=4] 00000000", "ReadEeprom outside the EEPROM"
Eq c.SW1SW2, &H6A02, "outside the EEPROM SW1SW2"
Eq c.LastErr, ACI_ERROR_TRANS_FAILED, "outside the EEPROM LastErr"

' CRC-16 of "123456789".
Eq c.WriteEeprom(&H200, "123456789"), 0, "WriteEeprom digits"
Eq c.EepromCRC(&H200, 9), &H29B1, "EepromCRC"
' Addresses are narrowed to 16 bits.
Eq c.ClearEeprom(&H10200, 2), 0, "ClearEeprom above 65535"
Shows c.ReadEeprom(&H200, 3), "UI1[lb=1,n=3] FFFF33", "cleared at the address modulo 65536"

' Echo: P1 added to every byte; at most 255 characters are sent.
Eq c.Echo(1, "ABC"), "BCD", "Echo"
Eq c.Echo(0, "hello"), "hello", "Echo unchanged"

' An encrypted session from the key file, then from SetKey and SetPoly.
Eq c.ReadKeyFile(testDir & "\session.keys"), 0, "ReadKeyFile"
Eq c.StartEncryption(&H22, 1, 12345), 0, "StartEncryption DES3"
Eq c.WriteEeprom(&H300, "secret"), 0, "WriteEeprom encrypted"
Shows c.ReadEeprom(&H300, 6), "UI1[lb=1,n=6] 736563726574", "ReadEeprom encrypted"
Eq c.Echo(2, "abc"), "cde", "Echo encrypted"
Eq c.EndEncryption, 0, "EndEncryption"
Check c.StartEncryption(&H22, 9, 1) <> 0, "StartEncryption with a key the host does not hold"

Set c = CreateObject("Pelm.nvAmbrel")
c.SetKey(1) = Bytes("00112233445566778899AABBCCDDEEFF")
Eq c.LastErr, 0, "SetKey"
Eq c.SetPoly(&H8000002D, &H800000C5), 0, "SetPoly"
Eq c.StartEncryption(&H12, 1, 777), 0, "StartEncryption SG_LFSR_CRC"
Shows c.ReadEeprom(&H300, 6), "UI1[lb=1,n=6] 736563726574", "ReadEeprom in the LFSR session"
Eq c.EndEncryption, 0, "EndEncryption LFSR"
' A key of 5 bytes is refused by the card command interface; one of 264 bytes by the member
' (its length would not survive the 8-bit count).
c.SetKey(2) = Bytes("0102030405")
Eq c.LastErr, ACI_ERROR_PARM, "SetKey of 5 bytes"
key = ""
For i = 1 To 264 : key = key & "k" : Next
c.SetKey(2) = key
Eq c.LastErr, ACI_ERROR_PARM, "SetKey of 264 bytes"
On Error Resume Next
r = c.SetKey(1)
Eq Err.Number, 394, "reading SetKey"
On Error GoTo 0

Finish
