' nvambrel_demo.vbs: the demo's main road through the card object nvAmbrel, from VBScript.
'
'   cscript //nologo nvambrel_demo.vbs <key file>
'
' The object opens the default reader, connects and attaches by itself on the first card
' member. Every step prints LastErr and SW1SW2 (and FileErr for file steps). The key file
' holds the session key and polynomials; it is read by the card-reader library, so no key
' is in this script. The script ends with "every step succeeded" or "some steps failed".
Option Explicit

Dim c, failures, keyFile, start, data, back, n, text
failures = 0
If WScript.Arguments.Count < 1 Then
    WScript.Echo "usage: cscript nvambrel_demo.vbs <key file>"
    WScript.Quit 2
End If
keyFile = WScript.Arguments(0)

Function Pad(s, width)
    Pad = s
    If Len(s) < width Then Pad = s & Space(width - Len(s))
End Function

' One line a step: what, LastErr, SW1SW2 and a detail; ok means LastErr is 0.
Sub Show(what, ok, detail)
    Dim line
    line = Pad(what, 40) & " LastErr " & Pad("&H" & Hex(c.LastErr), 11) & " SW1SW2 &H" & Hex(c.SW1SW2)
    If c.FileErr <> 0 Then line = line & " FileErr " & c.FileErr
    If detail <> "" Then line = line & "  " & detail
    WScript.Echo line
    If Not ok Then failures = failures + 1
End Sub

Set c = CreateObject("Pelm.nvAmbrel")
Show "default reader", c.LastErr = 0, c.DefaultReader

n = c.State
Show "state and version", c.LastErr = 0, "state " & n & ", version &H" & Hex(c.Version)
start = c.EepromStart
Show "EEPROM start", c.LastErr = 0, "&H" & Hex(start)

Randomize
data = ""
For n = 1 To 16
    data = data & Chr(65 + Int(Rnd * 26))
Next
Show "write 16 bytes of EEPROM", c.WriteEeprom(start, data) = 0, data
back = c.VariantToString(c.ReadEeprom(start, 16))
Show "read them back", c.LastErr = 0 And back = data, back

text = c.Echo(1, "Hello, card")
Show "echo (increment 1)", c.LastErr = 0, """Hello, card"" -> """ & text & """"

Show "read the session key file", c.ReadKeyFile(keyFile) = 0, keyFile
Show "start encrypted session (DES3, key 1)", c.StartEncryption(&H22, 1, Int(Rnd * 2147483647)) = 0, ""
back = c.VariantToString(c.ReadEeprom(start, 16))
Show "read EEPROM inside the session", c.LastErr = 0 And back = data, back

' A file written and read back, inside the session so that the lock below can be keyed.
c.MkDir "\VbsDemo"
Show "make directory \VbsDemo", c.LastErr = 0, ""
n = c.OpenFile2("\VbsDemo\note.txt", "FOR OUTPUT ACCESS WRITE")
Show "open \VbsDemo\note.txt for output", c.LastErr = 0, "file number " & n
Show "print a line", c.FilePrint(n, "written by nvambrel_demo.vbs" & vbLf) = 0, ""
Show "close it", c.CloseFile(n) = 0, ""
n = c.OpenFile2("\VbsDemo\note.txt", "FOR INPUT ACCESS READ")
Show "open it for input", c.LastErr = 0, "file number " & n
text = c.FileReadLine(n)
Show "read the line back", c.LastErr = 0 And text = "written by nvambrel_demo.vbs", """" & text & """"
Show "close it", c.CloseFile(n) = 0, ""

' A read lock keyed with key 1, shown as text, then lifted again.
c.FileLock2("\VbsDemo\note.txt") = "READ LOCK KEY= 1"
Show "set a read lock (key 1)", c.LastErr = 0, ""
text = c.FileLock2("\VbsDemo\note.txt")
Show "read the locks", c.LastErr = 0, text
c.FileLock2("\VbsDemo\note.txt") = "READ UNLOCK"
Show "lift the read lock", c.LastErr = 0, c.FileLock2("\VbsDemo\note.txt")

Show "end encrypted session", c.EndEncryption = 0, ""
Show "erase the file", c.EraseFile("\VbsDemo\note.txt") = 0, ""
Show "remove the directory", c.RmDir("\VbsDemo") = 0, ""
Show "close the reader", c.CloseReader = 0, ""

If failures = 0 Then
    WScript.Echo "every step succeeded"
    WScript.Quit 0
End If
WScript.Echo "some steps failed"
WScript.Quit 1
