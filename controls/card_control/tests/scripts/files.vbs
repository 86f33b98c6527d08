' File-system members end to end: directories, opening with OpenFile and OpenFile2, every
' data form written and read back, positions, end of file, listing, rename and erase.
Const INPUT_READ = &H34
Dim c, n, m, r, texts, t, sw
Set c = CreateObject("Pelm.nvAmbrel")

Eq c.MkDir("\Data"), 0, "MkDir"
c.CurDir = "\Data"
Eq c.LastErr, 0, "CurDir write"
Eq c.CurDir, "\Data", "CurDir"

' OpenFile: a failed open returns 65535 with the card's file error.
Eq c.OpenFile("none.bin", INPUT_READ, 0), 65535, "OpenFile of a missing file"
Eq c.FileErr, 4, "OpenFile of a missing file FileErr"

' Binary file: record forms and positions (counted from 1).
n = c.OpenFile2("a.bin", "for binary access read write")
Check n >= 1 And n <= 16, "OpenFile2 binary: " & n
Eq c.FilePut(n, Bytes("010203")), 0, "FilePut"
Eq c.FilePutPos(n, 10, "XY"), 0, "FilePutPos"
Eq c.FileLength(n), 11, "FileLength"
Eq c.FilePos(n), 12, "FilePos after the write at 10"
Shows c.QueryEof(n), "BOOL -1", "QueryEof at the end"
Shows c.FileGetPos(n, 1, 3), "UI1[lb=1,n=3] 010203", "FileGetPos"
Shows c.QueryEof(n), "BOOL 0", "QueryEof inside"
c.FilePos(n) = 10
Shows c.FileGet(n, 2), "UI1[lb=1,n=2] 5859", "FileGet at a set position"
Shows c.FileGetPos(n, 4, 6), "UI1[lb=1,n=6] 000000000000", "the gap is zeros"
Shows c.FileGet(n, 0), "UI1[lb=1,n=0]", "FileGet of 0 bytes"
Eq c.LastErr, ACI_ERROR_PARM, "FileGet of 0 bytes is refused below"
Shows c.FileGet(n, 256), "EMPTY", "FileGet of 256 bytes"
Eq c.LastErr, ACI_ERROR_PARM, "FileGet of 256 bytes LastErr"
Shows c.FileGet(n, -1), "EMPTY", "FileGet of -1 bytes"
Eq c.FilePut(n, String(256, "z")), ACI_ERROR_PARM, "FilePut of 256 bytes"
Eq c.FileWrite(n, True), ACI_ERROR_PARM, "FileWrite of a boolean"
Eq c.CloseFile(n), 0, "CloseFile"

' Sequential file: each typed form written, then read back in order.
n = c.OpenFile("seq.txt", &H40 + 8, 0)
Check n >= 1 And n <= 16, "OpenFile output: " & n
Eq c.FileWriteLong(n, 123456), 0, "FileWriteLong"
Eq c.FileWriteSingle(n, 1.5), 0, "FileWriteSingle"
Eq c.FileWriteString(n, "text"), 0, "FileWriteString"
Eq c.FileWriteUser(n, Bytes("A1A2A3")), 0, "FileWriteUser"
Eq c.FileWriteUser(n, Bytes("B1B2B3B4")), 0, "FileWriteUser 4 bytes"
Eq c.FilePrint(n, "line one" & vbCrLf), 0, "FilePrint"
Eq c.FileWrite(n, "raw"), 0, "FileWrite"
Eq c.CloseAllFiles, 0, "CloseAllFiles"

n = c.OpenFile2("seq.txt", "FOR INPUT ACCESS READ")
Check n >= 1 And n <= 16, "OpenFile2 input: " & n
Shows c.QueryEof(n), "BOOL 0", "QueryEof at the start"
Eq c.FileReadLong(n), 123456, "FileReadLong"
Eq c.FileReadSingle(n), CSng(1.5), "FileReadSingle"
Eq c.FileReadString(n), "text", "FileReadString"
Shows c.FileReadUser(n), "UI1[lb=1,n=3] A1A2A3", "FileReadUser"
Shows c.FileReadUser2(n, 2), "UI1[lb=1,n=2] B1B2", "FileReadUser2"
Eq c.FileReadLine(n), "line one", "FileReadLine"
' Zero bytes asked for still go to the card (Le 0), which answers with its error byte only.
Shows c.FileRead(n, 0), "UI1[lb=1,n=0]", "FileRead of 0 bytes"
Eq c.LastErr, 0, "FileRead of 0 bytes: LastErr"
Eq c.SW1SW2, &H6101, "FileRead of 0 bytes: SW1SW2"
Shows c.FileRead(n, 3), "UI1[lb=1,n=3] 726177", "FileRead"
Shows c.QueryEof(n), "BOOL -1", "QueryEof at the end"
Shows c.FileRead(n, 3), "UI1[lb=1,n=3] 000000", "FileRead past the end"
Check c.LastErr <> 0, "FileRead past the end LastErr"
Eq c.FileErr, 8, "FileRead past the end FileErr"
Eq c.FileReadLine(n), "", "FileReadLine past the end"
Shows c.FileReadUser(n), "EMPTY", "FileReadUser past the end"
Eq c.FileWrite(n, "x") <> 0, True, "FileWrite to an input file"
Eq c.CloseFile(n), 0, "CloseFile input"

' OpenFile2's grammar: refused texts send nothing and leave the last command's status word
' and file error in place.
Eq c.OpenFile("none.bin", INPUT_READ, 0), 65535, "a failing open first"
sw = c.SW1SW2
texts = Array("FOR", "ACCESS", "LOCK", "LEN= x", "LEN=32", "ACCESS WRITE READ", "FOR INPUT INPUT", _
              "FOR " & String(255, "I"), "SHARED FOR INPUT")
For Each t In texts
    Eq c.OpenFile2("seq.txt", t), 0, "OpenFile2 refuses [" & Left(t, 20) & "]"
    Errors c, ACI_ERROR_PARM, sw, 4, "OpenFile2 refusal [" & Left(t, 20) & "]"
Next
' Texts that follow the grammar, with the file the card opened for each.
texts = Array("for random access read write shared len= 16", "FOR RANDOM ACCESS READ LOCK WRITE LEN= 8", _
              "for append access write", "FOR BINARY ACCESS READ WRITE LOCK READ WRITE", _
              "FOR RANDOM ACCESS READ WRITE LOCK READ WRITE LEN= 32 X")
For Each t In texts
    n = c.OpenFile2("r" & Len(t) & ".dat", t)
    Check n >= 1 And n <= 16, "OpenFile2 [" & t & "]: " & n & " LastErr " & Hex(c.LastErr) & " FileErr " & c.FileErr
    Eq c.CloseFile(n), 0, "CloseFile [" & t & "]"
Next
' A random file counts positions in records of its length.
n = c.OpenFile2("rec.dat", "FOR RANDOM ACCESS READ WRITE LEN= 4")
Eq c.FilePut(n, Bytes("01020304")), 0, "FilePut record 1"
Eq c.FilePut(n, Bytes("05060708")), 0, "FilePut record 2"
Eq c.FilePos(n), 3, "FilePos in records"
Shows c.FileGetPos(n, 2, 4), "UI1[lb=1,n=4] 05060708", "FileGetPos record 2"
Eq c.FileLength(n), 8, "FileLength in bytes"
Eq c.CloseFile(n), 0, "CloseFile random"

' Listing and attributes.
m = c.DirCount("*.*")
Check m >= 3, "DirCount " & m
r = c.DirFile("*.*", 1)
Check Len(r) > 0, "DirFile 1: " & r
Eq c.DirFile("*.*", 65537), r, "DirFile narrows the number to 16 bits"
Eq c.DirFile("*.*", 1000), "", "DirFile past the end"
Eq c.Attribute("\Data"), &H50, "Attribute of a directory"
Eq c.Attribute("a.bin"), &H40, "Attribute of a file"
Eq c.Rename("a.bin", "b.bin"), 0, "Rename"
Eq c.Attribute("b.bin"), &H40, "renamed file"
' A text with a NUL is refused whole: it would otherwise act on the text cut at the NUL.
Eq c.MkDir("\NULDIR" & Chr(0) & ".TMP"), ACI_ERROR_PARM, "MkDir with a NUL"
Check c.Attribute("\NULDIR") <> &H50, "MkDir with a NUL created nothing"
Eq c.OpenFile2("b.bin" & Chr(0) & ".EXE", "for binary access read write"), 0, "OpenFile2 with a NUL"
Eq c.LastErr, ACI_ERROR_PARM, "OpenFile2 with a NUL: LastErr"
Eq c.EraseFile("*" & Chr(0) & ".BAK"), ACI_ERROR_PARM, "EraseFile with a NUL"
Eq c.Attribute("b.bin"), &H40, "EraseFile with a NUL erased nothing"
Eq c.EraseFile("*.*"), 0, "EraseFile"
Eq c.DirCount("*.*"), 0, "DirCount after erasing"
c.CurDir = "\"
Eq c.RmDir("\Data"), 0, "RmDir"
Eq c.CurDir, "\", "CurDir root"
Eq c.RmDir("\Data") <> 0, True, "RmDir of a missing directory"

Finish
