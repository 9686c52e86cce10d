// Drives the npm "onvif" client against devsim's ONVIF face: discovery, then for one device
// GetSystemDateAndTime, connect (which reads the media profiles and video sources),
// GetDeviceInformation, GetSnapshotUri and the snapshot itself (fetched with HTTP Digest, as the
// client computes it), and SystemReboot, each checked against what the fleet file says. Prints what it saw; exits non-zero on the first disagreement or client error.
//
// usage: node npm-onvif-client.js <expected device count> <ip> <user> <password> <serial> <model> <clock skew s>

'use strict';
const onvif = require('onvif');
const http = require('http');

const [want, ip, user, password, serial, model, skew] = process.argv.slice(2);

function fail(what) {
	console.error('FAIL: ' + what);
	process.exit(1);
}

function step(name, fn) {
	return new Promise((resolve) => {
		fn((err, value) => {
			if (err)
				fail(name + ': ' + (err.message || err));
			resolve(value);
		});
	});
}

function get(url, headers) {
	return new Promise((resolve) => {
		http.get(url, {headers: headers || {}}, (res) => {
			const chunks = [];
			res.on('data', (c) => chunks.push(c));
			res.on('end', () => resolve({status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks)}));
		}).on('error', (e) => fail('GET ' + url + ': ' + e.message));
	});
}

// Width and height from a baseline JPEG's start-of-frame segment; null when the bytes are no JPEG.
function jpegSize(b) {
	if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8 || b[b.length - 2] !== 0xff || b[b.length - 1] !== 0xd9)
		return null;
	for (let i = 2; i + 9 < b.length;) {
		if (b[i] !== 0xff)
			return null;
		const marker = b[i + 1];
		const len = b.readUInt16BE(i + 2);
		if (marker === 0xc0 || marker === 0xc2)
			return {height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7)};
		i += 2 + len;
	}
	return null;
}

(async () => {
	const cams = await step('discovery', (done) => onvif.Discovery.probe({timeout: 3000, resolve: false}, (err, list) => {
		// Unrelated datagrams would show up as errors; on this private loopback there are none.
		done(err, list);
	}));
	const addrs = cams.map((c) => c.probeMatches.probeMatch.XAddrs).sort();
	console.log('discovery: ' + cams.length + ' devices');
	addrs.forEach((a) => console.log('  ' + a));
	if (cams.length !== Number(want))
		fail('discovery found ' + cams.length + ' devices, expected ' + want);
	const mine = addrs.find((a) => new URL(a).hostname === ip);
	if (!mine)
		fail('discovery did not list ' + ip);
	const port = Number(new URL(mine).port);

	const cam = new onvif.Cam({hostname: ip, port: port, username: user, password: password, autoconnect: false});
	const time = await step('GetSystemDateAndTime', (done) => cam.getSystemDateAndTime(done));
	console.log('GetSystemDateAndTime: ' + time.toISOString());
	// The device's clock as the fleet file sets it (the client corrects its tokens by it).
	if (Math.abs(time.getTime() - Date.now() - Number(skew) * 1000) > 60000)
		fail('device clock ' + time.toISOString() + ' is not where the fleet file puts it');

	const warnings = [];
	cam.on('warning', (w) => warnings.push(w));
	await step('connect', (done) => cam.connect(done));
	// connect swallows a failing media service as a warning and drops the profiles: both must be there.
	if (warnings.length)
		fail('connect warned: ' + warnings.join('; '));
	console.log('profiles: ' + (cam.profiles || []).map((p) => p.$.token + ' ' + p.videoEncoderConfiguration.resolution.width +
		'x' + p.videoEncoderConfiguration.resolution.height).join(', '));
	if (!cam.profiles || cam.profiles.length !== 2 || !cam.activeSource || cam.activeSource.sourceToken !== 'VideoSource_1')
		fail('connect did not read two profiles on video source VideoSource_1');
	const info = await step('GetDeviceInformation', (done) => cam.getDeviceInformation(done));
	console.log('GetDeviceInformation: ' + JSON.stringify(info));
	if (info.serialNumber !== serial || info.model !== model)
		fail('device information does not match the fleet file');

	const snap = await step('GetSnapshotUri', (done) => cam.getSnapshotUri({}, done));
	console.log('GetSnapshotUri: ' + snap.uri);
	const snapUrl = new URL(snap.uri);
	if (snapUrl.hostname !== ip)
		fail('the snapshot is served from ' + snapUrl.hostname + ', not from the device');
	const stream = await step('GetStreamUri', (done) => cam.getStreamUri({protocol: 'RTSP'}, done));
	console.log('GetStreamUri: ' + stream.uri);
	if (!/^rtsp:\/\//.test(stream.uri) || new URL(stream.uri).hostname !== ip)
		fail('the stream address is not an RTSP address of the device');

	const first = await get(snap.uri);
	const challenge = first.headers['www-authenticate'] || '';
	if (first.status !== 401 || !/^Digest /.test(challenge))
		fail('the snapshot without credentials was answered ' + first.status + ' ' + challenge);
	const basic = await get(snap.uri, {Authorization: 'Basic ' + Buffer.from(user + ':' + password).toString('base64')});
	if (basic.status !== 401)
		fail('the snapshot was served with Basic authentication (' + basic.status + ')');
	const path = snapUrl.pathname + snapUrl.search;
	const picture = await get(snap.uri, {Authorization: cam.digestAuth([challenge], {method: 'GET', path: path})});
	const size = jpegSize(picture.body);
	console.log('snapshot: ' + picture.status + ' ' + picture.headers['content-type'] + ' ' + picture.body.length +
		' bytes, ' + (size ? size.width + 'x' + size.height : 'no JPEG'));
	if (picture.status !== 200 || picture.headers['content-type'] !== 'image/jpeg' || !size || size.width !== 640 ||
		size.height !== 360)
		fail('the snapshot is not a 640x360 JPEG');

	const message = await step('SystemReboot', (done) => cam.systemReboot(done));
	console.log('SystemReboot: ' + message);
	console.log('npm onvif client: all checks passed');
})();
