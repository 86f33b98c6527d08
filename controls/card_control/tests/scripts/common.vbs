' Shared by the card object's script tests (the test program puts it before each script).
' Each failed check prints one line; the script ends with exit code 1 when any failed.
Option Explicit

Const ACI_ERROR_PARM = &H2000000
Const ACI_ERROR_TRANS_FAILED = &H2000004
Const TAL_ERROR_PARM = &H1000000
Const TAL_ERROR_UNKOWN_READER = &H1000001
Const TAL_CANCEL = &H1000009

Dim failures : failures = 0
Dim shell : Set shell = CreateObject("WScript.Shell")
Dim testDir : testDir = shell.Environment("PROCESS")("NVAMBREL_DIR")
Dim desc : Set desc = CreateObject("NVTest.Describe")

Sub Check(condition, what)
    If Not condition Then
        WScript.Echo "FAIL: " & what
        failures = failures + 1
    End If
End Sub

Sub Eq(actual, expected, what)
    If VarType(actual) <> VarType(expected) And (IsEmpty(actual) Or IsEmpty(expected)) Then
        WScript.Echo "FAIL: " & what & ": got " & desc.Describe(actual) & ", want " & desc.Describe(expected)
        failures = failures + 1
    ElseIf actual <> expected Then
        WScript.Echo "FAIL: " & what & ": got " & desc.Describe(actual) & ", want " & desc.Describe(expected)
        failures = failures + 1
    End If
End Sub

' The value as the describing object sees it: "UI1[lb=1,n=2] 0102", "EMPTY", "BSTR AB" ...
Sub Shows(value, expected, what)
    Dim seen : seen = desc.Describe(value)
    If seen <> expected Then
        WScript.Echo "FAIL: " & what & ": got " & seen & ", want " & expected
        failures = failures + 1
    End If
End Sub

' Last error, status word and file error at once.
Sub Errors(c, lastErr, sw, fileErr, what)
    Eq c.LastErr, lastErr, what & " LastErr"
    Eq c.SW1SW2, sw, what & " SW1SW2"
    Eq c.FileErr, fileErr, what & " FileErr"
End Sub

Function Bytes(hex)
    Bytes = desc.Bytes(hex)
End Function

Sub Finish()
    If failures > 0 Then
        WScript.Echo failures & " check(s) failed"
        WScript.Quit 1
    End If
    WScript.Echo "all checks passed"
    WScript.Quit 0
End Sub
