// The test library through the script host in JScript, which passes values, not references.
var failures = 0;
function check(ok, what) {
    if (!ok) {
        WScript.Echo("FAILED: " + what);
        failures++;
    }
}

var o = new ActiveXObject("NVFWTest.Sample");
var d = new ActiveXObject("NVTest.Describe");

o.Number = 12;
check(o.Number === 12, "Number round trip");
check(o.Add(40, 2) === 42, "Add");
check(d.Describe(o.Echo(7)) === "I4 7", "JScript passes integers as I4: " + d.Describe(o.Echo(7)));
o.Flag = 1;
check(o.Flag === true, "Flag coerced to a boolean");
o.Item(2) = "two";
check(o.Item(2) === "two", "indexed property");
check(d.Hex(o.Echo(d.Bytes("CAFE"))) === "CAFE", "byte array through a VARIANT argument");

try {
    o.Total = 1;
    check(false, "writing a read-only property must fail");
} catch (e) {
    check((e.number & 0xFFFF) === 383, "writing a read-only property gives 383, got " + (e.number & 0xFFFF));
}

if (failures > 0) WScript.Quit(1);
WScript.Echo("ok");
