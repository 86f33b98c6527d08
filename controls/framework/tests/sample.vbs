' The test library through the script host: VBScript passes its variables by reference and
' small literals as VT_I2; the framework's coercions and control errors must hold for it.
Option Explicit
Dim failures, o, d, n, t
failures = 0

Sub Check(ok, what)
    If Not ok Then
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Set o = CreateObject("NVFWTest.Sample")
Set d = CreateObject("NVTest.Describe")

n = 12
o.Number = n
Check o.Number = 12, "Number written from a variable"
Check o.Add(n, 30) = 42, "Add with a variable and a literal"
Check o.Add("5", 2.0) = 7, "Add coerces text and double"
t = "abc"
o.Name = t
Check o.Name = "abc", "Name round trip"
o.Item(3) = "three"
Check o.Item(3) = "three", "indexed property"
Check o.Concat("x", 1.5) = "x1.5", "Concat"
Check d.Describe(o.Echo(n)) = "I2 12", "a small literal arrives as I2: " & d.Describe(o.Echo(n))
Check d.Describe(d.Bytes("01 02 FF")) = "UI1[lb=0,n=3] 0102FF", "Describe of a byte array: " & d.Describe(d.Bytes("01 02 FF"))
Check d.Hex(o.Echo(d.Bytes("0A0B"))) = "0A0B", "a byte array through a VARIANT argument"
Check d.Length(d.Bytes("")) = 0, "an empty byte array"
Check d.Describe(Empty) = "EMPTY", "Describe of Empty"

On Error Resume Next
o.Total = 1
Check Err.Number = 383, "writing a read-only property gives 383, got " & Err.Number
Err.Clear
t = o.Secret
Check Err.Number = 394, "reading a write-only property gives 394, got " & Err.Number
Err.Clear
t = o.Add(1)
Check Err.Number = 450, "a wrong argument count gives 450, got " & Err.Number
Err.Clear
t = o.Add("abc", 1)
Check Err.Number = 13, "a wrong argument type gives 13, got " & Err.Number
Err.Clear
On Error GoTo 0

If failures > 0 Then WScript.Quit 1
WScript.Echo "ok"
