<#
  One-time set-up of Vestaloom's Cloudflare Worker (Windows).
  Deploys the Worker in this folder to YOUR Cloudflare account with Wrangler, gives it a fresh
  random secret and writes its address and secret into %USERPROFILE%\.vestaloom\config.json.
    -SwitchAccount  log out of the Cloudflare account Wrangler has cached first
  Nothing here runs elevated; installing Node.js with winget is offered and only done on "y".
#>
param([switch]$SwitchAccount)

$ErrorActionPreference = 'Stop'
$WranglerVersion = '4.80.0'          # pinned: every run deploys with the same, known tool
$NodeMin = [version]'20.3.0'         # what that Wrangler release needs
$WorkerName = 'vestaloom-images'

function Write-Step([string]$Text) {
  Write-Host ''
  Write-Host "==> $Text" -ForegroundColor Cyan
}

# An exit code that is no answer to what the program was asked: below 0 it was ended (Ctrl+C,
# Ctrl+Break or its console closing give STATUS_CONTROL_C_EXIT) or it crashed; above 128 a
# Node.js tool says a signal ended it. The set-up stops there rather than read it as "no".
function Assert-Answered([string]$What, [int]$Code) {
  if ($Code -lt 0 -or $Code -gt 128) {
    throw (New-Object System.OperationCanceledException "$What was ended (exit code $Code)")
  }
}

# Runs the pinned Wrangler, echoing its output and returning it as lines. Its warnings on stderr
# must not count as failures, so errors are judged by the exit code alone.
function Invoke-Wrangler {
  $ErrorActionPreference = 'Continue'
  $lines = & npx --yes "wrangler@$WranglerVersion" @args 2>&1 | ForEach-Object {
    $line = "$_"
    Write-Host $line
    $line
  }
  $code = $LASTEXITCODE
  Assert-Answered "wrangler $($args -join ' ')" $code
  if ($code -ne 0) { throw "wrangler $($args -join ' ') failed (exit code $code)" }
  return $lines
}

function Get-NodeVersion {
  if (-not (Get-Command node -ErrorAction SilentlyContinue)) { return $null }
  try { $text = & node --version } catch { return $null }
  Assert-Answered 'node --version' $LASTEXITCODE
  try { return [version]("$text" -replace '^v', '') } catch { return $null }
}

function Update-PathFromRegistry {
  $machine = [Environment]::GetEnvironmentVariable('Path', 'Machine')
  $user = [Environment]::GetEnvironmentVariable('Path', 'User')
  $env:Path = "$machine;$user"
}

function Confirm-NodeJs {
  $version = Get-NodeVersion
  if ($version -and $version -ge $NodeMin -and (Get-Command npx -ErrorAction SilentlyContinue)) {
    Write-Host "Node.js v$version found."
    return
  }
  if ($version) { Write-Host "Node.js v$version is too old; Wrangler $WranglerVersion needs $NodeMin or newer." }
  else { Write-Host 'Node.js was not found.' }
  if (Get-Command winget -ErrorAction SilentlyContinue) {
    $answer = Read-Host 'Install Node.js LTS now with winget? Windows may ask for admin rights. [y/N]'
    if ($answer -match '^(y|yes)$') {
      & winget install --id OpenJS.NodeJS.LTS -e --accept-source-agreements --accept-package-agreements
      Update-PathFromRegistry
      $version = Get-NodeVersion
      if ($version -and $version -ge $NodeMin) {
        Write-Host "Node.js v$version installed."
        return
      }
    }
  }
  throw "Node.js $NodeMin or newer is required. Install it from https://nodejs.org, then run this set-up again."
}

function New-Secret {
  $bytes = New-Object byte[] 32
  $rng = [System.Security.Cryptography.RandomNumberGenerator]::Create()
  try { $rng.GetBytes($bytes) } finally { $rng.Dispose() }
  return -join ($bytes | ForEach-Object { $_.ToString('x2') })
}

try {
  Set-Location -LiteralPath $PSScriptRoot

  Write-Step 'Checking for Node.js'
  Confirm-NodeJs

  # Checked before anything changes at Cloudflare: a Worker given a new secret that the settings
  # file then can't take would refuse every request the program makes.
  $config = Join-Path $env:USERPROFILE '.vestaloom\config.json'
  $updater = Join-Path $PSScriptRoot 'update_settings.cjs'
  function Test-Settings {
    & node $updater --check $config
    Assert-Answered 'The settings check' $LASTEXITCODE
    if ($LASTEXITCODE -ne 0) { throw "Couldn't read and write $config, so nothing was changed at Cloudflare (see the message above)." }
  }
  Write-Step "Checking Vestaloom's settings file"
  Test-Settings
  Write-Host "$config can be updated."

  $switchAgain = "switch accounts again (Switch Cloudflare account in Vestaloom's Settings, or setup_ai_images.bat -SwitchAccount)"
  if ($SwitchAccount) {
    Write-Step 'Clearing the cached Cloudflare login'
    # Wrangler logs out without a word when there is no login, so a failure means the old login
    # is still cached, and the set-up would deploy to that account with no browser opening.
    try { Invoke-Wrangler logout | Out-Null }
    catch [System.OperationCanceledException] { throw }
    catch {
      throw ("Couldn't log out of the cached Cloudflare account, so nothing was deployed: $($_.Exception.Message). " +
             "Read Wrangler's message above, then $switchAgain.")
    }
  }

  Write-Step 'Logging in to Cloudflare (your browser opens if needed)'
  # A whoami that fails otherwise found no login that works: logging in mends that.
  $loggedIn = $true
  try { $who = (Invoke-Wrangler whoami) -join "`n" }
  catch [System.OperationCanceledException] { throw }
  catch { $loggedIn = $false; $who = '' }
  if ($who -match 'not authenticated') { $loggedIn = $false }
  if ($loggedIn -and $SwitchAccount) {
    throw ('Wrangler is still logged in after logging out (see above), so nothing was deployed: the Worker ' +
           'would have gone to that account. If CLOUDFLARE_API_TOKEN or CLOUDFLARE_API_KEY is set, unset it; ' +
           "then $switchAgain.")
  }
  if (-not $loggedIn) { Invoke-Wrangler login | Out-Null }

  Write-Step "Deploying the Worker '$WorkerName'"
  $deploy = (Invoke-Wrangler deploy) -join "`n"
  $match = [regex]::Match($deploy, "https://$WorkerName\.[A-Za-z0-9.-]+\.workers\.dev")
  if (-not $match.Success) {
    throw ("Couldn't find the Worker's workers.dev address in Wrangler's output. If this is a new " +
           'Cloudflare account, open the Cloudflare dashboard, go to Workers & Pages once to choose ' +
           'your workers.dev subdomain, then run this again.')
  }
  $url = $match.Value
  Write-Host "Worker address: $url"

  Write-Step 'Creating a new shared secret and storing it in the Worker'
  Test-Settings  # again: the log-in and deploy took a while
  $secret = New-Secret
  # Given on standard input only: never on a command line, never printed.
  $ErrorActionPreference = 'Continue'
  $secret | & npx --yes "wrangler@$WranglerVersion" secret put AUTH_TOKEN
  $code = $LASTEXITCODE
  $ErrorActionPreference = 'Stop'
  Assert-Answered 'wrangler secret put' $code
  if ($code -ne 0) { throw "wrangler secret put failed (exit code $code)" }

  Write-Step "Saving the Worker URL and secret in Vestaloom's settings"
  $secret | & node $updater $config $url
  Assert-Answered 'Saving the settings' $LASTEXITCODE
  if ($LASTEXITCODE -ne 0) { throw "Couldn't update $config (exit code $LASTEXITCODE)" }
  Remove-Variable secret
  Write-Host "Saved to $config."

  Write-Host ''
  Write-Host "Setup finished. Close and reopen Vestaloom's Settings to see the Worker URL and secret." -ForegroundColor Green
} catch [System.OperationCanceledException] {
  Write-Host ''
  Write-Host "Setup was stopped before it finished: $($_.Exception.Message)." -ForegroundColor Red
  Write-Host "Run it again, so that the Worker and Vestaloom's settings hold the same secret."
} catch {
  Write-Host ''
  Write-Host "Setup did not finish: $($_.Exception.Message)" -ForegroundColor Red
  Write-Host 'Read the messages above, then run it again (double-click setup_ai_images.bat).'
}
