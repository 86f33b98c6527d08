' Lock members: byte arrays, the custom lock and the FileLock2 texts, with their refusals.
Dim c, n, f, t, texts
Set c = CreateObject("Pelm.nvAmbrel")
f = "lock.txt"
n = c.OpenFile(f, &H40 + 8, 0)
Eq c.FileWrite(n, "data"), 0, "FileWrite"
Eq c.CloseFile(n), 0, "CloseFile"

Shows c.FileLock(f), "UI1[lb=1,n=7] 00000000000000", "FileLock of a new file"
Eq c.FileLock2(f), "READ UNLOCK WRITE UNLOCK", "FileLock2 of a new file"
Shows c.ReadLock(f), "UI1[lb=1,n=3] 000000", "ReadLock"
Shows c.WriteLock(f), "UI1[lb=1,n=3] 000000", "WriteLock"
Eq c.CustomLock(f), 0, "CustomLock"
' A failed read gives zeros and an empty text.
Shows c.FileLock("nofile.txt"), "UI1[lb=1,n=7] 00000000000000", "FileLock of a missing file"
Eq c.FileErr, 4, "FileLock of a missing file FileErr"
Eq c.FileLock2("nofile.txt"), "", "FileLock2 of a missing file"

' Refused by the member: nothing is sent, the locks stay.
c.WriteLock(f) = Bytes("0101")
Eq c.LastErr, ACI_ERROR_PARM, "WriteLock of 2 bytes"
c.WriteLock(f) = Bytes("040000")
Eq c.LastErr, ACI_ERROR_PARM, "WriteLock of kind 4"
c.CustomLock(f) = 0
Eq c.LastErr, ACI_ERROR_PARM, "CustomLock 0"
' The custom unlock is refused by the card command interface.
c.CustomLock(f) = 1
Eq c.LastErr, ACI_ERROR_PARM, "CustomLock 1"
texts = Array("", "READ", "WRITE", "READ WRITE", "READ OPEN", "KEY= 3", "READ LOCK KEY=", "READ LOCK KEY= x", _
              "READ LOCK KEY= 1 y", "READ LOCK KEY= 1 WRITE", "WRITE LOCK KEY= " & String(300, "1"), "UNLOCK")
For Each t In texts
    c.FileLock2(f) = t
    Eq c.LastErr, ACI_ERROR_PARM, "FileLock2 refuses [" & Left(t, 20) & "]"
Next
Eq c.FileLock2(f), "READ UNLOCK WRITE UNLOCK", "nothing changed by the refusals"

' Keyed locks need a session under one of their keys.
Eq c.ReadKeyFile(testDir & "\session.keys"), 0, "ReadKeyFile"
Eq c.StartEncryption(&H22, 1, 4711), 0, "StartEncryption"
c.ReadLock(f) = Bytes("010109")
Eq c.LastErr, 0, "ReadLock keyed with key 1"
Shows c.ReadLock(f), "UI1[lb=1,n=3] 010100", "a one-key lock reads back with key 2 as 0"
Eq c.FileLock2(f), "READ LOCK KEY=1 WRITE UNLOCK", "FileLock2 of a one-key read lock"
' Each text sets one lock; the text read back shows both.
texts = Array( _
    Array("write lock key= 1 1", "READ LOCK KEY=1 WRITE LOCK KEY=1, 1"), _
    Array("READ UNLOCK WRITE LOCK", "READ UNLOCK WRITE LOCK KEY=1, 1"), _
    Array("READ WRITE UNLOCK", "READ UNLOCK WRITE UNLOCK"), _
    Array("READ LOCK KEY=1", "READ LOCK WRITE UNLOCK"), _
    Array("READ LOCK KEY= 1 2 WRITE", "READ LOCK KEY=1 WRITE UNLOCK"), _
    Array("read unlock", "READ UNLOCK WRITE UNLOCK"), _
    Array("READ WRITE LOCK KEY= 1", "READ LOCK KEY=1 WRITE LOCK KEY=1"))
For Each t In texts
    c.FileLock2(f) = t(0)
    Eq c.LastErr, 0, "FileLock2 [" & t(0) & "]"
    Eq c.FileLock2(f), t(1), "after [" & t(0) & "]"
Next
Shows c.WriteLock(f), "UI1[lb=1,n=3] 010100", "WriteLock keyed"
c.WriteLock(f) = Bytes("020101")
Shows c.WriteLock(f), "UI1[lb=1,n=3] 020101", "WriteLock two keys"
c.FileLock2(f) = "READ WRITE UNLOCK"
' The custom lock freezes the file.
c.CustomLock(f) = 2
Eq c.LastErr, 0, "CustomLock 2"
Eq c.CustomLock(f), 2, "CustomLock read"
Eq c.FileLock2(f), "LOCK", "FileLock2 of a custom-locked file"
Shows c.FileLock(f), "UI1[lb=1,n=7] 00000200000000", "FileLock of a custom-locked file"
Eq c.OpenFile(f, &H60 + 8, 0), 65535, "opening a frozen file for writing"
Eq c.FileErr, 14, "frozen file FileErr"
Eq c.EndEncryption, 0, "EndEncryption"

Finish
