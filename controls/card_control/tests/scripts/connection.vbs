' Error properties, the automatic steps and the connection state of nvAmbrel.
Dim c, r, atr
Set c = CreateObject("Pelm.nvAmbrel")

' A fresh object: all three error properties 0; the prologue sets the status word 0x9000.
Errors c, 0, 0, 0, "fresh"
c.ClearAllError
Errors c, 0, 36864, 0, "ClearAllError"

' Connection members on a fresh object make no library call and return 0.
Eq c.Detach, 0, "Detach fresh"
Eq c.Disconnect, 0, "Disconnect fresh"
Eq c.CloseReader, 0, "CloseReader fresh"
' Without a card handle the file closers get the card command interface's refusal.
Eq c.CloseFile(1), ACI_ERROR_PARM, "CloseFile without a card handle"
Eq c.CloseAllFiles, ACI_ERROR_PARM, "CloseAllFiles without a card handle"

' The automatic steps: a fresh object's ReadEeprom opens the default reader, connects and
' attaches; Attach then has nothing to do and OpenReader of the same reader succeeds only
' because the open one is closed first.
Set c = CreateObject("Pelm.nvAmbrel")
r = c.ReadEeprom(256, 16)
Shows r, "UI1[lb=1,n=16] FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "ReadEeprom on a fresh object"
Errors c, 0, 36864, 0, "ReadEeprom on a fresh object"
Eq c.Attach, 0, "Attach when attached"
Eq c.OpenReader("Serial:COM1"), 0, "OpenReader while a reader is open"
Eq c.OpenReader("Serial:COM1"), 0, "OpenReader again"

' Connect on a connected card disconnects it first and returns the new ATR.
atr = c.Connect
Check desc.Length(atr) > 0, "Connect returns the ATR: " & desc.Describe(atr)
atr = c.Connect
Check desc.Length(atr) > 0, "Connect on a connected card: " & desc.Describe(atr)
Eq c.Attach, 0, "Attach"
' An attached handle survives Disconnect and the next automatic connect.
Eq c.Disconnect, 0, "Disconnect"
Shows c.ReadEeprom(256, 2), "UI1[lb=1,n=2] FFFF", "ReadEeprom after Disconnect"
Eq c.Detach, 0, "Detach"
Eq c.CloseFile(1), ACI_ERROR_PARM, "CloseFile after Detach"
' ReadKeyFile attaches without connecting.
Eq c.Disconnect, 0, "Disconnect before ReadKeyFile"
Eq c.ReadKeyFile(testDir & "\session.keys"), 0, "ReadKeyFile attaches"
Eq c.Attach, 0, "attached by ReadKeyFile"
Eq c.CloseReader, 0, "CloseReader"
Eq c.CloseReader, 0, "CloseReader when closed"

' An ATR longer than 34 bytes comes back cut to 34.
Set c = CreateObject("Pelm.nvAmbrel")
Eq c.OpenReader("Serial:COM2"), 0, "OpenReader COM2"
atr = c.Connect
Eq desc.Length(atr), 34, "long ATR cut to 34 bytes (" & desc.Describe(atr) & ")"
Eq c.CloseReader, 0, "CloseReader COM2"

' An unknown reader: the reader interface's code, no card command, stop values.
Set c = CreateObject("Pelm.nvAmbrel")
Eq c.OpenReader("Serial:NOSUCH"), TAL_ERROR_UNKOWN_READER, "OpenReader of an unknown reader"
Set c = CreateObject("Pelm.nvAmbrel")

' Writing a read-only member or reading a write-only one raises the standard control errors
' and leaves the error properties as they were (here: a card refusal).
Set c = CreateObject("Pelm.nvAmbrel")
c.State = 0
Eq c.LastErr, ACI_ERROR_TRANS_FAILED, "State refused by the card"
Eq c.SW1SW2, &H6985, "State refusal status word"
On Error Resume Next
r = c.LogFile
Eq Err.Number, 394, "reading LogFile"
Err.Clear
c.LastErr = 5
Eq Err.Number, 383, "writing LastErr"
Err.Clear
c.Version = 5
Eq Err.Number, 383, "writing Version"
Err.Clear
On Error GoTo 0
Errors c, ACI_ERROR_TRANS_FAILED, &H6985, 0, "after the refused property accesses"
' FastInit keeps the status word of the failed command.
Eq c.FastInit, 0, "FastInit"
Eq c.SW1SW2, &H6985, "FastInit keeps SW1SW2"

Finish
