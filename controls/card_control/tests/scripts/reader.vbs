' Reader members: the reader list, the default reader, the select dialog (the test program
' cancels it), waiting, reset, the log file, service registration, raw APDUs.
Dim c, n, name, r, logPath, fso
Set c = CreateObject("Pelm.nvAmbrel")
Set fso = CreateObject("Scripting.FileSystemObject")

n = c.ReaderCount
Check n >= 1, "ReaderCount " & n
Eq c.LastErr, 0, "ReaderCount LastErr"
name = c.ReaderName(0)
Check Left(name, 10) = "Serial:COM", "ReaderName(0) " & name
Eq c.ReaderName(n), "", "ReaderName(ReaderCount)"
Eq c.LastErr, TAL_ERROR_UNKOWN_READER, "ReaderName(ReaderCount) LastErr"

Eq c.DefaultReader, "Serial:COM1", "DefaultReader"
c.DefaultReader = "Serial:COM2"
Eq c.LastErr, 0, "DefaultReader write"
Eq c.DefaultReader, "Serial:COM2", "DefaultReader written"
c.DefaultReader = "Serial:COM1"

' The test program presses Cancel in the select dialog.
Eq c.SelectReaderDialog, "", "SelectReaderDialog cancelled"
Eq c.LastErr, TAL_CANCEL, "SelectReaderDialog cancelled LastErr"
Eq c.DefaultReader, "Serial:COM1", "DefaultReader after the cancelled dialog"

' WaitCard opens the default reader but does not connect.
Set c = CreateObject("Pelm.nvAmbrel")
Eq c.WaitCard(2000), 0, "WaitCard"
Eq c.Disconnect, 0, "nothing to disconnect after WaitCard"
' Reconnect on a fresh object connects and resets.
Set c = CreateObject("Pelm.nvAmbrel")
r = c.Reconnect
Check desc.Length(r) > 0, "Reconnect returns the ATR: " & desc.Describe(r)

' ExchangeAPDU connects but does not attach; the reply ends in SW1 SW2.
Set c = CreateObject("Pelm.nvAmbrel")
r = c.ExchangeAPDU(Bytes("C0000000"))
Check Right(desc.Hex(r), 4) = "9000", "ExchangeAPDU state command: " & desc.Describe(r)
Eq c.LastErr, 0, "ExchangeAPDU LastErr"
Eq c.Detach, 0, "ExchangeAPDU left no card handle"
r = c.ExchangeAPDU(True)
Shows r, "EMPTY", "ExchangeAPDU with a boolean"
Eq c.LastErr, TAL_ERROR_PARM, "ExchangeAPDU with a boolean LastErr"
r = c.ExchangeAPDU(Bytes("B0000000"))
Eq Right(desc.Hex(r), 4), "6E00", "ExchangeAPDU of another class"

' The log file: opened for the reader handle in append mode, closed with an empty name.
logPath = testDir & "\reader.log"
Set c = CreateObject("Pelm.nvAmbrel")
c.LogFile = logPath
Eq c.LastErr, 0, "LogFile write"
r = c.ReadEeprom(256, 4)
c.LogFile = ""
Eq c.LastErr, 0, "LogFile closed"
Check fso.FileExists(logPath), "log file written"
If fso.FileExists(logPath) Then Check fso.GetFile(logPath).Size > 0, "log file has the exchange"

' Service registration writes the registry through the reader interface (the test program
' restores it).
Eq c.RegisterService("TESTSVC", "NOSUCH.DLL"), 0, "RegisterService"
Eq c.DeregisterService("TESTSVC"), 0, "DeregisterService"

Finish
